#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_small_sheet_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
