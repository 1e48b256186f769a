#include "reportbook/reportbook.hpp"

namespace reportbook {

void register_constants(py::module_& m) { (void)m; }

}  // namespace reportbook
