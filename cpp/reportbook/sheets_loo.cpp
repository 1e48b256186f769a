// The leave-one-out and bootstrap training sheets: count and score rows under the data,
// each scored column compared with the sheet's measured column.
#include "reportbook/sheets.hpp"

namespace reportbook {

namespace {

using sheets::num;
using sheets::text;

// Root of the mean squared difference over the cells the column actually fills.
std::string counted_rmse(const py::object& computed, const py::object& expected) {
    std::string c = text(computed);
    return "=SQRT(SUMXMY2(" + c + "," + text(expected) + ")/COUNTA(" + c + "))";
}

std::string count_formula(const py::object& computed) {
    return "=COUNTA(" + text(computed) + ")";
}

py::object enrich_loo_train_sheet(py::object Book, py::object Sheet, py::object Frame,
                                  py::object resultColumn, py::object LOOlen, py::object,
                                  py::object verbose) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    auto [datacount, trainsize] = sheets::unpack2(Frame.attr("shape"));
    py::object loowidth = num(verbose >= num(1) ? 4 : 2);
    py::object rowLOO = datacount + num(2);

    py::object levformat = mod_attr("getLevFormat")(Book);
    py::object measuredformat = mod_attr("getMeasuredFormat")(Book);
    py::object integerformat = mod_attr("getIntegerformat")(Book);
    py::object textcenteredformat = mod_attr("getTextCenteredFormat")(Book);

    py::object formatrange = sheets::xl_range(num(1), num(1), datacount, trainsize);
    sheets::set_column_span(Sheet, formatrange, num(1), trainsize, 12, levformat);

    // The first leave-one-out column; the measured value stands just before it.
    py::object start = resultColumn > num(1) ? resultColumn : num(1);
    py::object measured = start - num(1);
    py::object computedrange = sheets::xl_range(num(1), start, datacount, start);
    py::object expectedrange = sheets::xl_range(num(1), measured, datacount, measured);

    sheets::set_column_span(Sheet, expectedrange, measured, measured, 12, measuredformat);
    Sheet.attr("set_row")(rowLOO, py::none(), integerformat);
    Sheet.attr("set_column")(0, 0, py::none(), textcenteredformat);
    Sheet.attr("write_string")(rowLOO, 0, "COUNT");
    Sheet.attr("write_string")(rowLOO + num(1), 0, "LOO score");

    py::object write_formula = Sheet.attr("write_formula");
    write_formula(sheets::xl_cell(rowLOO + num(1), start), counted_rmse(computedrange, expectedrange));
    write_formula(sheets::xl_cell(rowLOO, start), count_formula(computedrange));

    py::object range = py::module_::import("builtins").attr("range");
    py::object first = start + num(1);
    for (py::handle index : range(first, first + LOOlen * loowidth, loowidth)) {
        computedrange = sheets::xl_range(num(1), index, datacount, index);
        write_formula(sheets::xl_cell(rowLOO + num(1), index),
                      counted_rmse(computedrange, expectedrange));
        write_formula(sheets::xl_cell(rowLOO, index), count_formula(computedrange));
    }
    return py::none();
}

py::object enrich_bs_train_sheet(py::object, py::object Sheet, py::object Frame) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    auto [datacount, width] = sheets::unpack2(Frame.attr("shape"));
    py::object rowBS = datacount + num(2);
    Sheet.attr("write_string")(rowBS, 0, "RMSE");

    py::object expectedrange = sheets::xl_range(num(1), num(1), datacount, num(1));
    py::object computedrange = sheets::xl_range(num(1), num(2), datacount, num(2));
    py::object bscomputedrange = sheets::xl_range(num(1), num(5), datacount, num(5));
    py::object write_formula = Sheet.attr("write_formula");
    write_formula(sheets::xl_cell(rowBS, num(2)), counted_rmse(computedrange, expectedrange));
    write_formula(sheets::xl_cell(rowBS, num(5)), counted_rmse(bscomputedrange, expectedrange));

    py::object index = num(8);
    while (index <= width) {
        // The cell is named before the range it scores, one call after the other.
        py::object cell = sheets::xl_cell(rowBS, index);
        py::object computed = sheets::xl_range(num(1), index, datacount, index);
        write_formula(cell, counted_rmse(computed, expectedrange));
        index = index + num(1);
    }
    return py::none();
}

}  // namespace

void add_loo_sheet_functions(pyutil::Members& functions) {
    py::object scope = module();
    functions.add("enrichLOOTrainSheet",
                  pyutil::fast_function("enrichLOOTrainSheet",
                                        "enrichLOOTrainSheet(Book, Sheet, Frame, resultColumn, LOOlen, "
                                        "resultCount, verbose)\n--\n\n",
                                        scope,
                                        {"Book", "Sheet", "Frame", "resultColumn", "LOOlen",
                                         "resultCount", "verbose"},
                                        &enrich_loo_train_sheet));
    functions.add("enrichBSTrainSheet",
                  pyutil::fast_function("enrichBSTrainSheet",
                                        "enrichBSTrainSheet(Book, Sheet, Frame)\n--\n\n", scope,
                                        {"Book", "Sheet", "Frame"}, &enrich_bs_train_sheet));
}

}  // namespace reportbook
