#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_lifecycle_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
