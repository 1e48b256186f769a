// The leave-one-out and bootstrap training sheets: count and score rows under the data,
// each scored column compared with the sheet's measured column.
#include "reportbook/libraries.hpp"

namespace reportbook {

namespace {

using pyutil::add;
using pyutil::percent;

// Root of the mean squared difference over the cells the column actually fills.
py::str counted_rmse(py::handle computed, py::handle expected) {
    // COUNTA supplies the divisor, so blank cells do not dilute the score: with 10 data rows and 8
    // filled cells, the squared differences are divided by 8. A column with nothing filled divides
    // by zero and shows an error in its score cell.
    return percent("=SQRT(SUMXMY2(%s,%s)/COUNTA(%s))", py::make_tuple(computed, expected, computed));
}

// This is the same COUNTA that divides in counted_rmse, so the COUNT row shows how many cells each
// score beneath it rests on.
py::str count_formula(py::handle computed) { return percent("=COUNTA(%s)", py::make_tuple(computed)); }

py::object enrichLOOTrainSheet(py::object Book, py::object Sheet, py::object Frame, py::object resultColumn,
                               py::object LOOlen, py::object /*resultCount*/, py::object verbose) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    // datacount is also the zero-based index of the last data row, because row 0 holds the titles.
    auto [datacount, trainsize] = pyutil::unpack<2>(Frame.attr("shape"));
    // This is the distance between two scored columns: 4 from verbose level 1 upwards, otherwise
    // 2. It must match the number of columns the frame holds per leave-one-out entry.
    py::object loowidth = py::int_(pyutil::compare(verbose, py::int_(1), Py_GE) ? 4 : 2);
    // One blank row separates the data from the counts: 10 data rows fill rows 1 to 10, the counts
    // go to row 12 and the scores to row 13, all zero-based.
    py::object rowLOO = add(datacount, py::int_(2));

    py::object levformat = global("getLevFormat")(Book);
    py::object measuredformat = global("getMeasuredFormat")(Book);
    py::object integerformat = global("getIntegerformat")(Book);
    py::object textcenteredformat = global("getTextCenteredFormat")(Book);

    py::object formatrange = xl_range(1, 1, datacount, trainsize);
    // The broad format comes first because a later set_column on the same column replaces it, as
    // the measured column does below.
    set_column_span(Sheet, formatrange, py::int_(1), trainsize, py::make_tuple(12, levformat));

    // The first leave-one-out column; the measured value stands just before it.
    py::object start = pyutil::compare(resultColumn, py::int_(1), Py_GT) ? resultColumn : py::int_(1);
    // start is at least 1, so this index cannot fall below 0.
    py::object measured = pyutil::sub(start, py::int_(1));
    py::object computedrange = xl_range(1, start, datacount, start);
    py::object expectedrange = xl_range(1, measured, datacount, measured);

    set_column_span(Sheet, expectedrange, measured, measured, py::make_tuple(12, measuredformat));
    // The formulas below are written without a format of their own, so those in the count row take
    // this row format.
    Sheet.attr("set_row")(rowLOO, py::none(), integerformat);
    Sheet.attr("set_column")(0, 0, py::none(), textcenteredformat);
    Sheet.attr("write_string")(rowLOO, 0, "COUNT");
    Sheet.attr("write_string")(add(rowLOO, py::int_(1)), 0, "LOO score");

    py::object write_formula = Sheet.attr("write_formula");
    write_formula(xl_cell(add(rowLOO, py::int_(1)), start), counted_rmse(computedrange, expectedrange));
    write_formula(xl_cell(rowLOO, start), count_formula(computedrange));

    py::object first = add(start, py::int_(1));
    // The column at start is scored on its own above, and the loop covers LOOlen further ones.
    // With start 3, LOOlen 2 and a width of 4, first is 4 and last is 12, so columns 4 and 8 are
    // scored. A LOOlen of 0 leaves the loop empty.
    py::object last = add(first, pyutil::mul(LOOlen, loowidth));
    for (py::handle index : builtin("range")(first, last, loowidth)) {
        computedrange = xl_range(1, index, datacount, index);
        write_formula(xl_cell(add(rowLOO, py::int_(1)), index), counted_rmse(computedrange, expectedrange));
        write_formula(xl_cell(rowLOO, index), count_formula(computedrange));
    }
    return py::none();
}

py::object enrichBSTrainSheet(py::object /*Book*/, py::object Sheet, py::object Frame) {
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, 1);
    auto [datacount, width] = pyutil::unpack<2>(Frame.attr("shape"));
    py::object rowBS = add(datacount, py::int_(2));
    Sheet.attr("write_string")(rowBS, 0, "RMSE");

    // The layout is fixed here: measured values in column 1, scored columns at 2 and 5, then every
    // column from 8 on. Unlike the leave-one-out sheet, no count row is written, though the scores
    // still divide by the filled cells.
    py::object expectedrange = xl_range(1, 1, datacount, 1);
    py::object computedrange = xl_range(1, 2, datacount, 2);
    py::object bscomputedrange = xl_range(1, 5, datacount, 5);
    py::object write_formula = Sheet.attr("write_formula");
    write_formula(xl_cell(rowBS, 2), counted_rmse(computedrange, expectedrange));
    write_formula(xl_cell(rowBS, 5), counted_rmse(bscomputedrange, expectedrange));

    py::object index = py::int_(8);
    // The bound is inclusive because column 0 holds the row labels, which shifts the frame to
    // columns 1 to width. A width of 10 scores columns 8, 9 and 10; a width below 8 scores none
    // here.
    while (pyutil::compare(index, width, Py_LE)) {
        // The cell is named before the range it scores: the A1 helpers, which callers may
        // replace, see the calls in this order (a test checks it).
        py::object cell = xl_cell(rowBS, index);
        py::object computed = xl_range(1, index, datacount, index);
        write_formula(cell, counted_rmse(computed, expectedrange));
        index = add(index, py::int_(1));
    }
    return py::none();
}

}  // namespace

void define_loo_sheets(pyutil::Definitions& defs) {
    // The names follow the order of the C++ parameters, so both lists must change together;
    // resultCount stays listed although the function does not read it.
    defs.function("enrichLOOTrainSheet",
                  {"Book", "Sheet", "Frame", "resultColumn", "LOOlen", "resultCount", "verbose"},
                  &enrichLOOTrainSheet);
    defs.function("enrichBSTrainSheet", {"Book", "Sheet", "Frame"}, &enrichBSTrainSheet);
}

}  // namespace reportbook
