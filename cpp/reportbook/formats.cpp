#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_format_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
