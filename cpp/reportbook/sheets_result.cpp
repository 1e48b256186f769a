// The result sheet: one row per training. Adds running average and standard deviation
// columns of the VLOO scores to the right of the frame.
#include "reportbook/libraries.hpp"

namespace reportbook {

namespace {

using pyutil::add;
using pyutil::percent;

py::object enrichResultSheet(py::object Book, py::object Sheet, py::object Frame) {
    py::object resultcount = pyutil::item(Frame.attr("shape"), 0);
    py::object width = pyutil::item(Frame.attr("shape"), 1);
    // Column 0 holds the IDs and the frame fills columns 1 to width, so this is the first free
    // column. With a width of 3 the averages go to column 4 and the deviations to column 5.
    py::object coldata = add(width, py::int_(1));

    py::object levformat = global("getLevFormat")(Book);
    py::object IDformat = global("getIDformat")(Book);
    py::object roundoffformat = global("getRoundoffFormat")(Book);

    Sheet.attr("set_zoom")(150);

    py::object IDrange = xl_range(1, 0, resultcount, 0);
    py::object datarange = xl_range(1, 1, resultcount, 2);
    py::object roundrange = xl_range(1, 3, resultcount, 3);
    py::object averagerange = xl_range(1, coldata, resultcount, add(coldata, py::int_(1)));

    // With a single training this range is one bare cell, so the column numbers passed beside it
    // are what set_column_span uses.
    set_column_span(Sheet, IDrange, py::int_(0), py::int_(0), py::make_tuple(10, IDformat));
    set_column_span(Sheet, datarange, py::int_(1), py::int_(2), py::make_tuple(12, levformat));
    set_column_span(Sheet, roundrange, py::int_(3), py::int_(3), py::make_tuple(12, roundoffformat));
    set_column_span(Sheet, averagerange, coldata, add(coldata, py::int_(1)), py::make_tuple(12, levformat));

    Sheet.attr("write_string")(0, coldata, "Avg VLOO");
    Sheet.attr("write_string")(0, add(coldata, py::int_(1)), "StdDev VLOO");

    // Row r holds the statistics of the VLOO scores of trainings 1..r.
    py::object write_formula = Sheet.attr("write_formula");
    // The first training gets no statistics, since a sample deviation needs two values. With 3
    // trainings the loop yields 0 and 1, filling rows 2 and 3; with none or one it does not run.
    for (py::handle row : builtin("range")(pyutil::sub(resultcount, py::int_(1)))) {
        py::object rowdata = add(row, py::int_(2));
        // The range stays anchored at row 1 and grows downwards: C2:C3 for the second training,
        // C2:C4 for the third.
        py::object scores = xl_range(1, 2, rowdata, 2);
        py::object cellavg = xl_cell(rowdata, coldata);
        py::object cellstd = xl_cell(rowdata, add(coldata, py::int_(1)));
        // write_formula accepts a formula with or without the leading equals sign.
        write_formula(cellavg, percent("AVERAGE(%s)", py::make_tuple(scores)));
        write_formula(cellstd, percent("STDEVA(%s)", py::make_tuple(scores)));
    }

    Sheet.attr("freeze_panes")(1, 1);
    return py::none();
}

}  // namespace

void define_result_sheet(pyutil::Definitions& defs) {
    defs.function("enrichResultSheet", {"Book", "Sheet", "Frame"}, &enrichResultSheet);
}

}  // namespace reportbook
