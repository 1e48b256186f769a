// corvane.velder.datareader._excel: A1 references and data sources over xlsx, xls and
// delimited text. The body below binds the module's names in the order callers see.
#include "excel/excel.hpp"
#include "pyutil/generator.hpp"

namespace excel {

namespace {

const char* const module_doc = "Spreadsheet data sources: xlsx, xls and delimited text.";

void body(py::module_& m) {
    pyutil::import_as(m, "numpy", "np");
    pyutil::import_as(m, "os", "os");
    pyutil::import_as(m, "sys", "sys");
    pyutil::import_as(m, "csv", "csv");
    pyutil::import_as(m, "xlrd", "xlrd");
    pyutil::import_as(m, "openpyxl", "xl");
    pyutil::import_from(m, "io", {"StringIO"});
    pyutil::import_as(m, "pandas", "pd");
    pyutil::import_from(m, "trainkit.utils", {"isnum", "floatEx"}, 3);
    pyutil::import_from(m, "six", {"string_types"});
    pyutil::import_from(m, "xlrd.timemachine", {"REPR"});
    m.attr("verbose") = 0;

    register_next(m);
    register_exceptions(m);
    register_a1(m);

    pyutil::make_generator_type(m, "RowGenerator");  // both iterData methods make these
    pyutil::Members members;
    add_base_members(members);
    add_rows_members(members);
    add_csv_members(members);
    add_xlsx_members(members);
    add_xlsx_writer_members(members);
    add_xls_members(members);

    py::object object = py::module_::import("builtins").attr("object");
    py::object base = members.make_class(m, "ExcelBase", py::make_tuple(object), nullptr,
                                         {"__init__", "__enter__", "__exit__", "prepareIter"});
    py::object ms = members.make_class(m, "ExcelMS", py::make_tuple(base), nullptr,
                                       {"__init__", "get_worksheet_normalized_range", "iterData"});
    members.make_class(m, "ExcelCsv", py::make_tuple(base), nullptr,
                       {"__init__", "_load", "iterData", "range_names", "get_data_ranges", "save"});
    members.make_class(m, "Excel", py::make_tuple(ms),
                       "\n    Excel with openpyxl.\n    manage xlsx formats.\n    read and write\n    ",
                       {"__init__", "openNoFile", "_load", "getCell", "worksheets", "get_sheet_by_name",
                        "get_field_list", "get_auto_data_range", "get_data_ranges", "get_named_ranges",
                        "getranges=get_named_ranges", "range_names", "get_named_range", "add_worksheet",
                        "save", "write", "write_row", "write_col"});
    members.make_class(m, "ExcelXP", py::make_tuple(ms),
                       "\n    Excel with xlrd.\n    Excel 2007/XP\n    manage xls formats\n    read only\n    ",
                       {"__init__", "_load", "openNoFile", "getCell", "get_auto_data_range",
                        "get_data_ranges", "get_named_ranges", "getranges=get_named_ranges",
                        "range_names", "get_named_range", "get_sheet_by_name",
                        "get_worksheet_normalized_ranges", "get_field_list", "save", "worksheets"});

    register_names(m);
    register_selftest(m);
    if (py::str(m.attr("__name__")).equal(py::str("__main__"))) run_selftest(m);
}
}  // namespace

py::module_& module() { return pyutil::this_module(); }

}  // namespace excel

extern "C" PYBIND11_EXPORT PyObject* PyInit__excel() {
    return pyutil::init_module_once("_excel", excel::module_doc, excel::body);
}
