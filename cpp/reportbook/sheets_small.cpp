// The small sheet writers: they only set how a sheet is viewed (zoom, frozen panes, a
// hidden or widened column) and read neither the workbook nor the frame.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

py::object enrichUsageSheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    return py::none();
}

py::object enrichRecapSheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    return py::none();
}

// The test sheets keep the title row and the index column in view and hide column B.
py::object enrichLOOTestSheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    Sheet.attr("set_column")("B:B", py::none(), py::none(), pyutil::dict_of("hidden"_a = true));
    return py::none();
}

py::object enrichBSTestSheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    Sheet.attr("set_column")("A:A", 30);
    Sheet.attr("set_column")("B:B", py::none(), py::none(), pyutil::dict_of("hidden"_a = true));
    return py::none();
}

}  // namespace

void define_small_sheets(pyutil::Definitions& defs) {
    defs.function("enrichUsageSheet", {"Book", "Sheet", "Frame"}, &enrichUsageSheet);
    defs.function("enrichRecapSheet", {"Book", "Sheet", "Frame"}, &enrichRecapSheet);
    defs.function("enrichLOOTestSheet", {"Book", "Sheet", "Frame"}, &enrichLOOTestSheet);
    defs.function("enrichBSTestSheet", {"Book", "Sheet", "Frame"}, &enrichBSTestSheet);
}

}  // namespace reportbook
