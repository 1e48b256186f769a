// The training sheet: inputs, the measured value, then one group of four columns per
// training (computed, residual, leverage, VLOO). Rows under the data score each group.
#include "reportbook/libraries.hpp"

namespace reportbook {

namespace {

using pyutil::add;
using pyutil::percent;

py::object enrichTrainSheet(py::object Book, py::object Sheet, py::object Frame, py::object resultcount,
                            py::object /*besttrain*/, py::object resultColumn, py::object /*pptyname*/,
                            py::object paramcount) {
    // datacount serves both as the divisor of the scores and as the zero-based index of the last
    // data row, since the titles take row 0.
    auto [datacount, trainsize] = pyutil::unpack<2>(Frame.attr("shape"));

    py::object resformat = global("getResFormat")(Book);
    py::object levformat = global("getLevFormat")(Book);
    py::object measuredformat = global("getMeasuredFormat")(Book);

    Sheet.attr("set_zoom")(150);

    py::object formatrange = xl_range(1, 1, datacount, trainsize);
    // Formats go from broad to narrow: the whole frame here, then the columns up to the measured
    // value, then the single columns of each training. A later set_column replaces an earlier one,
    // so this order has to stay.
    set_column_span(Sheet, formatrange, py::int_(1), trainsize, py::make_tuple(12, levformat));
    // The absolute reference keeps pointing at the measured column if a score formula is copied
    // sideways in the spreadsheet, while the scored range moves along.
    py::object expectedrange = xl_range_abs(1, resultColumn, datacount, resultColumn);
    py::object inputsrange = xl_range(1, 0, datacount, resultColumn);
    set_column_span(Sheet, inputsrange, py::int_(0), resultColumn, py::make_tuple(10, measuredformat));

    // With 20 data rows the sum lands in row 22 and the scores in rows 24 to 27, zero-based,
    // leaving rows 21 and 23 blank.
    py::object rowSUM = add(datacount, py::int_(2));
    py::object rowVLOO = add(datacount, py::int_(4));
    py::object rowRMSE = add(datacount, py::int_(5));
    py::object rowPearson = add(datacount, py::int_(6));
    py::object rowR2 = add(datacount, py::int_(7));
    // These are the columns of the first training. With the measured value in column 3 they are 4,
    // 5, 6 and 7, and the next training takes 8 to 11.
    py::object shiftCompute = add(resultColumn, py::int_(1));
    py::object shiftResidual = add(shiftCompute, py::int_(1));
    py::object shiftLeverage = add(shiftCompute, py::int_(2));
    py::object shiftVLOO = add(shiftCompute, py::int_(3));

    py::object write_string = Sheet.attr("write_string");
    write_string(rowSUM, 0, "SUM");
    write_string(rowRMSE, 0, "RMSE");
    write_string(rowVLOO, 0, "VLOO score");
    write_string(rowPearson, 0, "Pearson");
    write_string(rowR2, 0, "R2");

    py::object write_formula = Sheet.attr("write_formula");
    for (py::handle ind : builtin("range")(resultcount)) {
        // Each training lies four columns right of the previous one, so this single offset moves
        // all four indexes. The factor must match the group size in the frame.
        py::object indx = pyutil::mul(py::int_(4), ind);
        py::object computedindex = add(shiftCompute, indx);
        py::object residualindex = add(shiftResidual, indx);
        py::object levindex = add(shiftLeverage, indx);
        py::object looindex = add(shiftVLOO, indx);

        set_data_column(Sheet, datacount, computedindex, py::make_tuple(10, resformat));
        set_data_column(Sheet, datacount, looindex, py::make_tuple(10, resformat));
        set_data_column(Sheet, datacount, residualindex, py::make_tuple(10, resformat));

        // The leverages of a model sum to its parameter count; the comment says so.
        py::object sumrange = xl_range(1, levindex, datacount, levindex);
        // The formula and its comment share this cell, so the expected sum appears right where the
        // actual one is shown.
        py::object cell = xl_cell(rowSUM, levindex);
        write_formula(cell, percent("=SUM(%s)", py::make_tuple(sumrange)));
        // The text is a template that must take exactly one value, the parameter count, which is
        // the same for every training.
        py::object comment = percent(global("levsumcomment"), py::make_tuple(paramcount));
        Sheet.attr("write_comment")(cell, comment);
        set_column_span(Sheet, sumrange, levindex, levindex, py::make_tuple(10));

        py::object computedrange = xl_range(1, computedindex, datacount, computedindex);
        // The divisor is the full row count, not the number of filled cells as on the
        // leave-one-out sheet, so a blank computed cell still counts in the mean.
        py::object rmse = percent("=SQRT(SUMXMY2(%s,%s)/%s)", py::make_tuple(computedrange, expectedrange, datacount));
        write_formula(xl_cell(rowRMSE, computedindex), rmse);

        py::object vloorange = xl_range(1, looindex, datacount, looindex);
        // The same formula is applied to the VLOO column, and its result stands under that column,
        // one row above the RMSE.
        py::object vloo = percent("=SQRT(SUMXMY2(%s,%s)/%s)", py::make_tuple(vloorange, expectedrange, datacount));
        write_formula(xl_cell(rowVLOO, looindex), vloo);

        // The cell name is kept because R2 is written as this cell times itself, for example
        // =E27*E27 with 20 data rows and computed column 4. It therefore follows the correlation
        // whenever the sheet recalculates.
        py::object pearson = xl_cell(rowPearson, computedindex);
        write_formula(pearson, percent("=PEARSON(%s,%s)", py::make_tuple(computedrange, expectedrange)));
        write_formula(xl_cell(rowR2, computedindex), percent("=%s*%s", py::make_tuple(pearson, pearson)));
    }

    // The title row and all columns up to and including the measured value stay in view while the
    // trainings scroll.
    Sheet.attr("freeze_panes")(1, shiftCompute);
    // The caller gets the zero-based computed and VLOO columns of the first training plus the row
    // count; adding 4 per training reaches the later groups.
    return py::make_tuple(shiftCompute, shiftVLOO, datacount);
}

}  // namespace

void define_train_sheet(pyutil::Definitions& defs) {
    // besttrain and pptyname remain in the list although the function ignores them, because the
    // names must line up with its eight parameters.
    defs.function("enrichTrainSheet",
                  {"Book", "Sheet", "Frame", "resultcount", "besttrain", "resultColumn", "pptyname", "paramcount"},
                  &enrichTrainSheet);
}

}  // namespace reportbook
