// Sheet lookup in the report writer and the output-folder marker of progress lines.
#include "reportbook/reportbook.hpp"

#include "pyutil/fastcall.hpp"

namespace reportbook {

namespace {

using pyutil::truth;

py::object sheets_of(py::handle writer) {
    static const py::handle sheets = pyutil::interned("sheets");
    PyObject* mapping = PyObject_GetAttr(writer.ptr(), sheets.ptr());
    if (!mapping) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(mapping);
}

py::object get_sheet(py::object writer, py::object sheetname) {
    // The `in` operator: __contains__, or iteration when the mapping has none.
    int found = PySequence_Contains(sheets_of(writer).ptr(), sheetname.ptr());
    if (found < 0) throw py::error_already_set();
    if (!found) return py::none();
    PyObject* sheet = PyObject_GetItem(sheets_of(writer).ptr(), sheetname.ptr());
    if (!sheet) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(sheet);
}

py::object outputmarker(py::object filename, py::object indirect) {
    static const py::handle marker = pyutil::interned("<container>%s");
    if (truth(indirect)) return filename;
    // %-formatting, so a tuple is taken as the argument list, as Python does it.
    PyObject* text = PyUnicode_Format(marker.ptr(), filename.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

}  // namespace

void add_toolkit_functions(pyutil::Members& functions) {
    py::object scope = module();
    functions.add("getSheet", pyutil::fast_function("getSheet", "getSheet(writer, sheetname)\n--\n\n",
                                                    scope, {"writer", "sheetname"}, &get_sheet));
    functions.add("outputmarker",
                  pyutil::fast_function("outputmarker", "outputmarker(filename, indirect=False)\n--\n\n",
                                        scope, {"filename", {"indirect", false}},
                                        &outputmarker));
}

}  // namespace reportbook
