// Sheet lookup in the report writer and the output-folder marker of progress lines.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

// `name in writer.sheets`, then `writer.sheets[name]`: the mapping sees the test before the lookup.
py::object getSheet(py::object writer, py::object sheetname) {
    if (!pyutil::contains(writer.attr("sheets"), sheetname)) return py::none();
    return pyutil::item(writer.attr("sheets"), sheetname);
}

py::object outputmarker(py::object filename, py::object indirect) {
    if (pyutil::truth(indirect)) return filename;
    return pyutil::percent("<container>%s", filename);
}

}  // namespace

void define_toolkit(pyutil::Definitions& defs) {
    defs.function("getSheet", {"writer", "sheetname"}, &getSheet);
    defs.function("outputmarker", {"filename", {"indirect", false}}, &outputmarker);
}

}  // namespace reportbook
