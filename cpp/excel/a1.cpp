#include "excel/excel.hpp"

namespace excel {

void register_exceptions(py::module_& m) { (void)m; }

void register_a1(py::module_& m) { (void)m; }

}  // namespace excel
