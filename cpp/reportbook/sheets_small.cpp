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
    py::object scope = module();
    functions.add("enrichUsageSheet",
                  pyutil::fast_function("enrichUsageSheet", "enrichUsageSheet(Book, Sheet, Frame)\n--\n\n",
                                        scope, {"Book", "Sheet", "Frame"}, &enrich_usage_sheet));
    functions.add("enrichRecapSheet",
                  pyutil::fast_function("enrichRecapSheet", "enrichRecapSheet(Book, Sheet, Frame)\n--\n\n",
                                        scope, {"Book", "Sheet", "Frame"}, &enrich_recap_sheet));
    functions.add("enrichLOOTestSheet",
                  pyutil::fast_function("enrichLOOTestSheet",
                                        "enrichLOOTestSheet(Book, Sheet, Frame)\n--\n\n", scope,
                                        {"Book", "Sheet", "Frame"}, &enrich_loo_test_sheet));
    functions.add("enrichBSTestSheet",
                  pyutil::fast_function("enrichBSTestSheet",
                                        "enrichBSTestSheet(Book, Sheet, Frame)\n--\n\n", scope,
                                        {"Book", "Sheet", "Frame"}, &enrich_bs_test_sheet));
}

}  // namespace reportbook
