#include "excel/excel.hpp"

namespace excel {

void register_selftest(py::module_& m) { (void)m; }

void run_selftest(py::module_& m) { (void)m; }

}  // namespace excel
