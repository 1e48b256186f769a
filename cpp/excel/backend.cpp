// What both workbook back-ends share: field lists from a first row, the constructor's
// parameters and the empty workbook of a missing file.
#include "excel/backend.hpp"

#include <string>

namespace excel {

py::object field_list(py::list values, bool titles, py::handle rows, py::handle full) {
    py::list names;
    if (titles) {
        names = values;
    } else {
        for (size_t i = 0; i < values.size(); ++i) names.append(py::str("field_" + std::to_string(i)));
    }
    if (pyutil::truth(full)) return py::make_tuple(names, titles ? 1 : 0, rows);
    return std::move(names);
}

pyutil::Params backend_init_params() {
    py::handle none = Py_None, no = Py_False;
    return {"self", "filename", {"sheet", none}, {"load", no}, {"datafmt", none}, {"arange", ""},
            {"optimized_write", no}, "**kwargs"};
}

void open_no_file(py::object self) {
    self.attr("workbook") = openpyxl::new_workbook(self.attr("optimized_write"));
    if (pyutil::truth(self.attr("optimized_write"))) self.attr("workbook").attr("create_sheet")();
    self.attr("defaultWorkSheet") = true;
    self.attr("worksheet") = self.attr("workbook").attr("active");
}

}  // namespace excel
