#include "excel/excel.hpp"

namespace excel {

void register_names(py::module_& m) { (void)m; }

}  // namespace excel
