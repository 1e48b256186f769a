// The training sheet: inputs, the measured value, then one group of four columns per
// training (computed, residual, leverage, VLOO). Rows under the data score each group.
#include "reportbook/sheets.hpp"

namespace reportbook {

namespace {

using sheets::num;
using sheets::text;

py::object enrich_train_sheet(py::object Book, py::object Sheet, py::object Frame,
                              py::object resultcount, py::object, py::object resultColumn,
                              py::object, py::object paramcount) {
    auto [datacount, trainsize] = sheets::unpack2(Frame.attr("shape"));

    py::object resformat = mod_attr("getResFormat")(Book);
    py::object levformat = mod_attr("getLevFormat")(Book);
    py::object measuredformat = mod_attr("getMeasuredFormat")(Book);

    Sheet.attr("set_zoom")(150);

    py::object formatrange = sheets::xl_range(num(1), num(1), datacount, trainsize);
    sheets::set_column_span(Sheet, formatrange, num(1), trainsize, 12, levformat);

    std::string expectedrange =
        text(sheets::xl_range_abs(num(1), resultColumn, datacount, resultColumn));

    py::object inputsrange = sheets::xl_range(num(1), num(0), datacount, resultColumn);
    sheets::set_column_span(Sheet, inputsrange, num(0), resultColumn, 10, measuredformat);

    py::object rowSUM = datacount + num(2);
    py::object rowVLOO = datacount + num(4);
    py::object rowRMSE = datacount + num(5);
    py::object rowPearson = datacount + num(6);
    py::object rowR2 = datacount + num(7);
    py::object shiftCompute = resultColumn + num(1);
    py::object shiftResidual = shiftCompute + num(1);
    py::object shiftLeverage = shiftCompute + num(2);
    py::object shiftVLOO = shiftCompute + num(3);

    py::object write_string = Sheet.attr("write_string");
    write_string(rowSUM, 0, "SUM");
    write_string(rowRMSE, 0, "RMSE");
    write_string(rowVLOO, 0, "VLOO score");
    write_string(rowPearson, 0, "Pearson");
    write_string(rowR2, 0, "R2");

    std::string count = text(datacount);
    py::object write_formula = Sheet.attr("write_formula");
    py::object range = py::module_::import("builtins").attr("range");
    for (py::handle ind : range(resultcount)) {
        py::object indx = num(4) * py::reinterpret_borrow<py::object>(ind);
        py::object computedindex = shiftCompute + indx;
        py::object residualindex = shiftResidual + indx;
        py::object levindex = shiftLeverage + indx;
        py::object looindex = shiftVLOO + indx;

        sheets::set_data_column(Sheet, datacount, computedindex, 10, resformat);
        sheets::set_data_column(Sheet, datacount, looindex, 10, resformat);
        sheets::set_data_column(Sheet, datacount, residualindex, 10, resformat);

        // The leverages of a model sum to its parameter count; the comment says so.
        py::object sumrange = sheets::xl_range(num(1), levindex, datacount, levindex);
        py::object cell = sheets::xl_cell(rowSUM, levindex);
        write_formula(cell, "=SUM(" + text(sumrange) + ")");
        py::object st = py::reinterpret_steal<py::object>(PyNumber_Remainder(
            mod_attr("levsumcomment").ptr(), py::make_tuple(paramcount).ptr()));
        if (!st) throw py::error_already_set();
        Sheet.attr("write_comment")(cell, st);
        sheets::set_column_span(Sheet, sumrange, levindex, levindex, 10);

        std::string computedrange =
            text(sheets::xl_range(num(1), computedindex, datacount, computedindex));
        write_formula(sheets::xl_cell(rowRMSE, computedindex),
                      "=SQRT(SUMXMY2(" + computedrange + "," + expectedrange + ")/" + count + ")");

        std::string vloorange = text(sheets::xl_range(num(1), looindex, datacount, looindex));
        write_formula(sheets::xl_cell(rowVLOO, looindex),
                      "=SQRT(SUMXMY2(" + vloorange + "," + expectedrange + ")/" + count + ")");

        std::string cell1 = text(sheets::xl_cell(rowPearson, computedindex));
        write_formula(cell1, "=PEARSON(" + computedrange + "," + expectedrange + ")");
        write_formula(sheets::xl_cell(rowR2, computedindex), "=" + cell1 + "*" + cell1);
    }

    Sheet.attr("freeze_panes")(1, shiftCompute);
    return py::make_tuple(shiftCompute, shiftVLOO, datacount);
}

}  // namespace

void add_train_sheet_functions(pyutil::Members& functions) {
    functions.add("enrichTrainSheet",
                  pyutil::fast_function("enrichTrainSheet",
                                        "enrichTrainSheet(Book, Sheet, Frame, resultcount, besttrain, "
                                        "resultColumn, pptyname, paramcount)\n--\n\n",
                                        module(),
                                        {"Book", "Sheet", "Frame", "resultcount", "besttrain",
                                         "resultColumn", "pptyname", "paramcount"},
                                        &enrich_train_sheet));
}

}  // namespace reportbook
