// The small sheet writers: they only set how a sheet is viewed (zoom, frozen panes,
// a hidden or widened column) and read neither the workbook nor the frame.
#include "reportbook/sheets.hpp"

namespace reportbook {

namespace {

py::object enrich_usage_sheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    return py::none();
}

py::object enrich_recap_sheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    return py::none();
}

// The test sheets keep the title row and the index column in view and hide column B.
py::object enrich_loo_test_sheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    py::dict options;
    options["hidden"] = true;
    Sheet.attr("set_column")("B:B", py::none(), py::none(), options);
    return py::none();
}

py::object enrich_bs_test_sheet(py::object, py::object Sheet, py::object) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    Sheet.attr("set_column")("A:A", 30);
    py::dict options;
    options["hidden"] = true;
    Sheet.attr("set_column")("B:B", py::none(), py::none(), options);
    return py::none();
}

}  // namespace

void add_small_sheet_functions(pyutil::Members& functions) {
    functions.add("enrichUsageSheet",
                  pyutil::function("enrichUsageSheet", &enrich_usage_sheet,
                                   "enrichUsageSheet(Book, Sheet, Frame)\n--\n\n", py::arg("Book"),
                                   py::arg("Sheet"), py::arg("Frame")));
    functions.add("enrichRecapSheet",
                  pyutil::function("enrichRecapSheet", &enrich_recap_sheet,
                                   "enrichRecapSheet(Book, Sheet, Frame)\n--\n\n", py::arg("Book"),
                                   py::arg("Sheet"), py::arg("Frame")));
    functions.add("enrichLOOTestSheet",
                  pyutil::function("enrichLOOTestSheet", &enrich_loo_test_sheet,
                                   "enrichLOOTestSheet(Book, Sheet, Frame)\n--\n\n",
                                   py::arg("Book"), py::arg("Sheet"), py::arg("Frame")));
    functions.add("enrichBSTestSheet",
                  pyutil::function("enrichBSTestSheet", &enrich_bs_test_sheet,
                                   "enrichBSTestSheet(Book, Sheet, Frame)\n--\n\n",
                                   py::arg("Book"), py::arg("Sheet"), py::arg("Frame")));
}

}  // namespace reportbook
