// corvane.trainkit.reportbook: turns a training run's frames into a formatted report
// workbook. The body binds the module's names in the order callers see.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

const char* const module_doc = "Report workbooks of a training run.";

void body(py::module_& m) {
    pyutil::import_as(m, "os", "os");
    pyutil::import_from(m, "collections", {"OrderedDict"});
    pyutil::import_from(m, "xlsxwriter.utility",
                        {"xl_rowcol_to_cell", "xl_range", "xl_range_abs", "xl_col_to_name"});
    pyutil::import_as(m, "numpy", "np");
    pyutil::import_from(m, "trainkit.filetoolbox", {"decorfile", "IndexFilename"}, 2);
    pyutil::import_from(m, "trainkit.utils", {"callerstr", "hasOneOf", "callerView"}, 2);

    register_constants(m);

    pyutil::Members functions;
    add_property_functions(functions);
    add_format_functions(functions);
    add_chart_functions(functions);
    add_toolkit_functions(functions);
    add_small_sheet_functions(functions);
    add_result_sheet_functions(functions);
    add_train_sheet_functions(functions);
    add_test_sheet_functions(functions);
    add_loo_sheet_functions(functions);
    add_lifecycle_functions(functions);
    functions.bind(m, {"getCustomDict", "createFileInfo", "getLevFormat", "getResFormat",
                       "getRoundoffFormat", "getMeasuredFormat", "getTextCenteredFormat",
                       "getIDformat", "getIntegerformat", "getMaxrecFormat", "getThresholdFormat",
                       "getBestTrainChart", "getTestChart", "getSheet", "enrichUsageSheet",
                       "enrichRecapSheet", "enrichResultSheet", "enrichTrainSheet",
                       "enrichTestSheet", "enrichLOOTrainSheet", "enrichLOOTestSheet",
                       "enrichBSTrainSheet", "enrichBSTestSheet", "new_rows_line_chart",
                       "new_line_chart", "new_scatter_chart", "outputmarker",
                       "initiateExcelWriter", "enrichExcelFile", "enrichRecapExcelFile",
                       "finishExcel"});
}
}  // namespace

py::module_& module() { return pyutil::this_module(); }

}  // namespace reportbook

extern "C" PYBIND11_EXPORT PyObject* PyInit_reportbook() {
    return pyutil::init_module_once("reportbook", reportbook::module_doc, reportbook::body);
}
