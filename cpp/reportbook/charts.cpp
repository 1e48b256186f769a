#include "reportbook/reportbook.hpp"

namespace reportbook {

void add_chart_functions(pyutil::Members& functions) { (void)functions; }

}  // namespace reportbook
