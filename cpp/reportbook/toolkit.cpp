// Sheet lookup in the report writer and the output-folder marker of progress lines.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object get_sheet(py::object writer, py::object sheetname) {
    // The `in` operator: __contains__, or iteration when the mapping has none.
    int found = PySequence_Contains(writer.attr("sheets").ptr(), sheetname.ptr());
    if (found < 0) throw py::error_already_set();
    if (!found) return py::none();
    return writer.attr("sheets")[sheetname];
}

py::object outputmarker(py::object filename, py::object indirect) {
    if (truth(indirect)) return filename;
    // %-formatting, so a tuple is taken as the argument list, as Python does it.
    PyObject* text = PyUnicode_Format(py::str("<container>%s").ptr(), filename.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

}  // namespace

void add_toolkit_functions(pyutil::Members& functions) {
    functions.add("getSheet", pyutil::function("getSheet", &get_sheet,
                                               "getSheet(writer, sheetname)\n--\n\n",
                                               py::scope(module()), py::arg("writer"),
                                               py::arg("sheetname")));
    functions.add("outputmarker",
                  pyutil::function("outputmarker", &outputmarker,
                                   "outputmarker(filename, indirect=False)\n--\n\n",
                                   py::scope(module()), py::arg("filename"),
                                   py::arg("indirect") = false));
}

}  // namespace reportbook
