#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_result_sheet_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
