// corvane.trainkit.reportbook: turns a training run's frames into a formatted report
// workbook. The body binds the module's names in the order callers see.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

const char* const module_doc = "Report workbooks of a training run.";

// Fills the namespace that the C++ functions later read back through global(), so a name bound
// here under another spelling breaks them only when they are called, not at import.
void body(py::module_& m) {
    // These imports serve the C++ code too: getCustomDict, for example, calls
    // global("OrderedDict") for a new table and global("np") to test the leverage threshold for
    // infinity.
    pyutil::import_as(m, "os", "os");
    pyutil::import_from(m, "collections", {"OrderedDict"});
    pyutil::import_from(m, "xlsxwriter.utility", {"xl_rowcol_to_cell", "xl_range", "xl_range_abs", "xl_col_to_name"});
    pyutil::import_as(m, "numpy", "np");
    pyutil::import_from(m, "trainkit.filetoolbox", {"decorfile", "IndexFilename"}, 2);
    pyutil::import_from(m, "trainkit.utils", {"callerstr", "hasOneOf", "callerView"}, 2);

    define_constants(m);

    // One Definitions object is passed through each define_ call below, and the binding step then
    // works on the same object.
    pyutil::Definitions defs(m);
    define_properties(defs);
    define_formats(defs);
    define_charts(defs);
    define_toolkit(defs);
    define_small_sheets(defs);
    define_result_sheet(defs);
    define_train_sheet(defs);
    define_test_sheet(defs);
    define_loo_sheets(defs);
    define_lifecycle(defs);
    // Names here must match those given to defs.function, as "getCustomDict" does in
    // define_properties. A new function needs both its definition and an entry at its place in
    // this order.
    defs.bind_functions({"getCustomDict", "createFileInfo", "getLevFormat", "getResFormat", "getRoundoffFormat",
                         "getMeasuredFormat", "getTextCenteredFormat", "getIDformat", "getIntegerformat",
                         "getMaxrecFormat", "getThresholdFormat", "getBestTrainChart", "getTestChart", "getSheet",
                         "enrichUsageSheet", "enrichRecapSheet", "enrichResultSheet", "enrichTrainSheet",
                         "enrichTestSheet", "enrichLOOTrainSheet", "enrichLOOTestSheet", "enrichBSTrainSheet",
                         "enrichBSTestSheet", "new_rows_line_chart", "new_line_chart", "new_scatter_chart",
                         "outputmarker", "initiateExcelWriter", "enrichExcelFile", "enrichRecapExcelFile",
                         "finishExcel"});
    defs.finish();
}

}  // namespace

py::module_& module() { return pyutil::this_module(); }

}  // namespace reportbook

// Python looks up PyInit_ plus the last part of the dotted module name, so this symbol must keep
// its spelling and C linkage or the import fails.
extern "C" PYBIND11_EXPORT PyObject* PyInit_reportbook() {
    return pyutil::init_module_once("corvane.trainkit.reportbook", reportbook::module_doc, reportbook::body);
}
