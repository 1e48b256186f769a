// The result sheet: one row per training. Adds running average and standard deviation
// columns of the VLOO scores to the right of the frame.
#include "reportbook/sheets.hpp"

namespace reportbook {

namespace {

using sheets::num;
using sheets::text;

py::object enrich_result_sheet(py::object Book, py::object Sheet, py::object Frame) {
    py::object resultcount = Frame.attr("shape")[num(0)];
    py::object width = Frame.attr("shape")[num(1)];
    py::object coldata = width + num(1);

    py::object levformat = mod_attr("getLevFormat")(Book);
    py::object IDformat = mod_attr("getIDformat")(Book);
    py::object roundoffformat = mod_attr("getRoundoffFormat")(Book);

    Sheet.attr("set_zoom")(150);

    py::object IDrange = sheets::xl_range(num(1), num(0), resultcount, num(0));
    py::object datarange = sheets::xl_range(num(1), num(1), resultcount, num(2));
    py::object roundrange = sheets::xl_range(num(1), num(3), resultcount, num(3));
    py::object averagerange = sheets::xl_range(num(1), coldata, resultcount, coldata + num(1));

    sheets::set_column_span(Sheet, IDrange, num(0), num(0), 10, IDformat);
    sheets::set_column_span(Sheet, datarange, num(1), num(2), 12, levformat);
    sheets::set_column_span(Sheet, roundrange, num(3), num(3), 12, roundoffformat);
    sheets::set_column_span(Sheet, averagerange, coldata, coldata + num(1), 12, levformat);

    Sheet.attr("write_string")(0, coldata, "Avg VLOO");
    Sheet.attr("write_string")(0, coldata + num(1), "StdDev VLOO");

    // Row r holds the statistics of the VLOO scores of trainings 1..r.
    py::object range = py::module_::import("builtins").attr("range");
    py::object write_formula = Sheet.attr("write_formula");
    for (py::handle row : range(resultcount - num(1))) {
        py::object rowdata = py::reinterpret_borrow<py::object>(row) + num(2);
        std::string scores = text(sheets::xl_range(num(1), num(2), rowdata, num(2)));
        py::object cellavg = sheets::xl_cell(rowdata, coldata);
        py::object cellstd = sheets::xl_cell(rowdata, coldata + num(1));
        write_formula(cellavg, "AVERAGE(" + scores + ")");
        write_formula(cellstd, "STDEVA(" + scores + ")");
    }

    Sheet.attr("freeze_panes")(1, 1);
    return py::none();
}

}  // namespace

void add_result_sheet_functions(pyutil::Members& functions) {
    functions.add("enrichResultSheet",
                  pyutil::fast_function("enrichResultSheet",
                                        "enrichResultSheet(Book, Sheet, Frame)\n--\n\n", module(),
                                        {"Book", "Sheet", "Frame"}, &enrich_result_sheet));
}

}  // namespace reportbook
