#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_property_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
