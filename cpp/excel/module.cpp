// corvane.velder.datareader._excel: A1 references and data sources over xlsx, xls and
// delimited text. The body binds the module's names in the order callers see.
#include "excel/excel.hpp"
#include "excel/libraries.hpp"

namespace excel {

namespace {

const char* const module_doc = "Spreadsheet data sources: xlsx, xls and delimited text.";

void body(py::module_& m) {
    pyutil::import_as(m, "numpy", "np");
    pyutil::import_as(m, "os", "os");
    // Has to come before define_names, which reads sys.stdout through this global while the module
    // loads to fix the default of show_name_object's f.
    pyutil::import_as(m, "sys", "sys");
    pyutil::import_as(m, "csv", "csv");
    pyutil::import_as(m, "xlrd", "xlrd");
    pyutil::import_as(m, "openpyxl", "xl");
    pyutil::import_from(m, "io", {"StringIO"});
    pyutil::import_as(m, "pandas", "pd");
    // The row reader's title test looks isnum up by this module name for cells that have no
    // data_type.
    pyutil::import_from(m, "trainkit.utils", {"isnum", "floatEx"}, 3);
    pyutil::import_from(m, "six", {"string_types"});
    pyutil::import_from(m, "xlrd.timemachine", {"REPR"});
    m.attr("verbose") = 0;
    prepare_libraries();

    pyutil::make_generator_type(m, "RowGenerator");  // both iterData methods make these
    define_text_stream(m);
    pyutil::Definitions defs(m);
    define_next(defs);
    define_a1(defs);
    define_sources(defs);
    // Also makes the interned names that iterData and the fast read's checks use, so those checks
    // allocate nothing.
    define_rows(defs);
    define_csv(defs);
    define_xlsx(defs);
    define_xlsx_writer(defs);
    define_save(defs);
    define_xls(defs);
    define_names(defs);
    define_selftest(defs);

    defs.bind_functions({"next"});
    define_exceptions(m);
    defs.bind_functions({"column_index_from_string", "cellindexes", "get_column_letter", "get_cell_str",
                         "get_range_str", "get_range_indexes"});

    py::object object = py::module_::import("builtins").attr("object");
    // Row iteration in ExcelMS unpacks exactly four items from prepareIter, so an override must
    // keep that shape.
    py::object base = defs.make_class("ExcelBase", py::make_tuple(object), nullptr,
                                      {"__init__", "__enter__", "__exit__", "prepareIter"});
    // iterData reads cells through self.getCell, which this class leaves to Excel and ExcelXP.
    // Keep offrow and offcol off these classes: the fast read accepts them only as ints in the
    // instance's namespace, and a class member of either name sends every cell to the plain read.
    py::object ms = defs.make_class("ExcelMS", py::make_tuple(base), nullptr,
                                    {"__init__", "get_worksheet_normalized_range", "iterData"});
    defs.make_class("ExcelCsv", py::make_tuple(base), nullptr,
                    {"__init__", "_load", "iterData", "range_names", "get_data_ranges", "save"});
    defs.make_class("Excel", py::make_tuple(ms), "\n    Excel with openpyxl.\n    manage xlsx formats.\n    read and write\n    ",
                    {"__init__", "openNoFile", "_load", "getCell", "worksheets", "get_sheet_by_name", "get_field_list",
                     "get_auto_data_range", "get_data_ranges", "get_named_ranges", "getranges=get_named_ranges",
                     "range_names", "get_named_range", "add_worksheet", "save", "write", "write_row", "write_col"});
    defs.make_class("ExcelXP", py::make_tuple(ms),
                    "\n    Excel with xlrd.\n    Excel 2007/XP\n    manage xls formats\n    read only\n    ",
                    {"__init__", "_load", "openNoFile", "getCell", "get_auto_data_range", "get_data_ranges",
                     "get_named_ranges", "getranges=get_named_ranges", "range_names", "get_named_range",
                     "get_sheet_by_name", "get_worksheet_normalized_ranges", "get_field_list", "save", "worksheets"});

    // show_name_object finds scope_as_string and showable_cell_value by module name at each call,
    // so renaming either here breaks it.
    defs.bind_functions({"showable_cell_value", "scope_as_string", "show_name_object", "_selftest"});
    defs.finish();
    // Comes last, once every name is bound; an import under the dotted package name skips it.
    if (py::str(m.attr("__name__")).equal(py::str("__main__"))) run_selftest();
}
}  // namespace

py::module_& module() { return pyutil::this_module(); }

}  // namespace excel

// The interpreter finds this function by name: the part after PyInit_ must equal the last
// component of the module's dotted name, here _excel.
extern "C" PYBIND11_EXPORT PyObject* PyInit__excel() {
    return pyutil::init_module_once("corvane.velder.datareader._excel", excel::module_doc, excel::body);
}
