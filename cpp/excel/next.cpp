#include "excel/excel.hpp"

namespace excel {

void register_next(py::module_& m) { (void)m; }

}  // namespace excel
