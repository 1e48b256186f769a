#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_toolkit_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
