// The test sheet: inputs, the measured value, one pair of columns per best count
// (average over the selected models, number selected), then one pair per single model.
// Under the data: the number of models and RMSE, Pearson and R2 of each evaluated column.
#include "reportbook/sheets.hpp"

namespace reportbook {

namespace {

using sheets::num;
using sheets::text;

struct ScoreRows {
    py::handle sheet;
    py::object testcount;
    std::string count;     // the row count as the RMSE divides by it
    std::string expected;  // the measured values, absolute

    void write(const py::object& col) const {
        py::object write_formula = sheet.attr("write_formula");
        std::string range = text(sheets::xl_range(num(1), col, testcount, col));
        write_formula(sheets::xl_cell(testcount + num(3), col),
                      "=SQRT(SUMXMY2(" + range + "," + expected + ")/" + count + ")");
        std::string pearson = text(sheets::xl_cell(testcount + num(4), col));
        write_formula(pearson, "=PEARSON(" + range + "," + expected + ")");
        write_formula(sheets::xl_cell(testcount + num(5), col), "=" + pearson + "*" + pearson);
    }
};

py::object conditional(const char* criteria, py::handle value, py::handle format) {
    py::dict options;
    options["type"] = "cell";
    options["criteria"] = criteria;
    options["value"] = value;
    options["format"] = format;
    return std::move(options);
}

py::object enrich_test_sheet(py::object Book, py::object Sheet, py::object Frame,
                             py::object resultColumn, py::object maxreclist,
                             py::object leveragethreshold, py::object verbose) {
    py::object rc = resultColumn;
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, rc + num(1));
    auto [testcount, testsize] = sheets::unpack2(Frame.attr("shape"));

    py::object thresholdformat = mod_attr("getThresholdFormat")(Book);
    py::object resformat = mod_attr("getResFormat")(Book);
    py::object levformat = mod_attr("getLevFormat")(Book);
    py::object measuredformat = mod_attr("getMeasuredFormat")(Book);
    py::object maxrecformat = mod_attr("getMaxrecFormat")(Book);
    py::object integerformat = mod_attr("getIntegerformat")(Book);

    long L = static_cast<long>(py::len(maxreclist));
    py::object range = py::module_::import("builtins").attr("range");

    if (sheets::truth(verbose)) {
        // Fewer models selected than asked for.
        long i = 0;
        for (py::handle m : maxreclist) {
            py::object col = rc + num(2 + 2 * i);
            Sheet.attr("conditional_format")(sheets::xl_range(num(1), col, testcount, col),
                                             conditional("<", m, maxrecformat));
            ++i;
        }
        // Second column of single-model pairs 1 to maxreclist[0]: above the threshold.
        py::object first = rc + num(2 + 2 * L);
        for (py::handle ind : range(maxreclist[num(0)])) {
            py::object col = first + num(2) * py::reinterpret_borrow<py::object>(ind) + num(2);
            Sheet.attr("conditional_format")(sheets::xl_range(num(1), col, testcount, col),
                                             conditional(">", leveragethreshold, thresholdformat));
        }
    }

    ScoreRows scores{Sheet, testcount, text(testcount),
                     text(sheets::xl_range_abs(num(1), rc, testcount, rc))};

    sheets::set_column_span(Sheet, sheets::xl_range(num(1), num(0), testcount, rc), num(0), rc, 10,
                            measuredformat);
    // Hide the input columns B up to the one before the measured value. Without
    // inputs (the measured value in column A or B) there is nothing to hide: the text
    // would then name B and a column left of it and hide the ID or the measured values.
    py::object lastinput = rc - num(1);
    if (lastinput >= num(1)) {
        // First column, then last: named one after the other, as the text reads.
        py::object first_name = mod_attr("xl_col_to_name")(1);
        py::object last_name = mod_attr("xl_col_to_name")(lastinput);
        py::object hidden = py::str("{0}:{1}").format(first_name, last_name);
        py::dict options;
        options["hidden"] = true;
        Sheet.attr("set_column")(hidden, py::none(), py::none(), options);
    }
    sheets::set_column_span(Sheet, sheets::xl_range(num(1), num(0), testcount, num(0)), num(0),
                            num(0), 12, levformat);

    py::dict centered;
    centered["align"] = "center";
    py::object intformat = Book.attr("add_format")(centered);
    intformat.attr("set_num_format")("0");

    py::object selectionrow = testcount + num(2);
    long i = 0;
    for (py::handle m : maxreclist) {
        py::object col = rc + num(1 + 2 * i);
        sheets::set_data_column(Sheet, testcount, col, 12, resformat);
        sheets::set_data_column(Sheet, testcount, col + num(1), 12, integerformat);
        Sheet.attr("write_number")(selectionrow, col, m, intformat);
        scores.write(col);
        ++i;
    }

    py::object col = rc + num(2 * L - 1);
    py::object lastpair = testsize - num(2);
    while (col < lastpair && sheets::truth(verbose)) {
        col = col + num(2);
        sheets::set_data_column(Sheet, testcount, col, 12, resformat);
        sheets::set_data_column(Sheet, testcount, col + num(1), 12, resformat);
        Sheet.attr("write_number")(selectionrow, col, 1, intformat);
        scores.write(col);
    }

    py::object write_string = Sheet.attr("write_string");
    write_string(testcount + num(2), 0, "Selected models");
    write_string(testcount + num(3), 0, "RMSE");
    write_string(testcount + num(4), 0, "Pearson");
    write_string(testcount + num(5), 0, "R2");
    return py::none();
}

}  // namespace

void add_test_sheet_functions(pyutil::Members& functions) {
    functions.add("enrichTestSheet",
                  pyutil::fast_function("enrichTestSheet",
                                        "enrichTestSheet(Book, Sheet, Frame, resultColumn, maxreclist, "
                                        "leveragethreshold, verbose)\n--\n\n",
                                        module(),
                                        {"Book", "Sheet", "Frame", "resultColumn", "maxreclist",
                                         "leveragethreshold", "verbose"},
                                        &enrich_test_sheet));
}

}  // namespace reportbook
