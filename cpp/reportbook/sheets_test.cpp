// The test sheet: inputs, the measured value, one pair of columns per best count
// (average over the selected models, number selected), then one pair per single model.
// Under the data: the number of models and RMSE, Pearson and R2 of each evaluated column.
#include "reportbook/libraries.hpp"

#include <array>

namespace reportbook {

namespace {

using pyutil::add;
using pyutil::percent;
using pyutil::truth;

py::dict conditional(const char* criteria, py::handle value, py::handle format) {
    return pyutil::dict_of("type"_a = "cell", "criteria"_a = criteria, "value"_a = value, "format"_a = format);
}

py::object enrichTestSheet(py::object Book, py::object Sheet, py::object Frame, py::object resultColumn,
                           py::object maxreclist, py::object leveragethreshold, py::object verbose) {
    // The sheet gets its calls in this order; a test records and checks them.
    const py::object& rc = resultColumn;
    Sheet.attr("set_zoom")(150);
    Sheet.attr("freeze_panes")(1, add(rc, py::int_(1)));
    std::array<py::object, 2> shape = pyutil::unpack<2>(Frame.attr("shape"));
    const py::object& testcount = shape[0];
    const py::object& testsize = shape[1];

    py::object thresholdformat = global("getThresholdFormat")(Book);
    py::object resformat = global("getResFormat")(Book);
    py::object levformat = global("getLevFormat")(Book);
    py::object measuredformat = global("getMeasuredFormat")(Book);
    py::object maxrecformat = global("getMaxrecFormat")(Book);
    py::object integerformat = global("getIntegerformat")(Book);

    const long L = static_cast<long>(py::len(maxreclist));
    if (truth(verbose)) {
        // Fewer models selected than asked for.
        long i = 0;
        for (py::handle m : maxreclist) {
            py::object col = add(rc, py::int_(2 + 2 * i));
            Sheet.attr("conditional_format")(xl_range(1, col, testcount, col), conditional("<", m, maxrecformat));
            ++i;
        }
        // Second column of single-model pairs 1 to maxreclist[0]: above the threshold.
        py::object first = add(rc, py::int_(2 + 2 * L));
        for (py::handle ind : builtin("range")(pyutil::item(maxreclist, 0))) {
            py::object col = add(add(first, pyutil::mul(py::int_(2), ind)), py::int_(2));
            Sheet.attr("conditional_format")(xl_range(1, col, testcount, col),
                                             conditional(">", leveragethreshold, thresholdformat));
        }
    }

    // RMSE, Pearson and R2 of column `col` against the measured values, under the data.
    py::object expected = xl_range_abs(1, rc, testcount, rc);
    auto write_scores = [&](const py::object& col) {
        py::object write_formula = Sheet.attr("write_formula");
        py::object range = xl_range(1, col, testcount, col);
        py::object rmse = percent("=SQRT(SUMXMY2(%s,%s)/%s)", py::make_tuple(range, expected, testcount));
        write_formula(xl_cell(add(testcount, py::int_(3)), col), rmse);
        py::object pearson = xl_cell(add(testcount, py::int_(4)), col);
        write_formula(pearson, percent("=PEARSON(%s,%s)", py::make_tuple(range, expected)));
        write_formula(xl_cell(add(testcount, py::int_(5)), col), percent("=%s*%s", py::make_tuple(pearson, pearson)));
    };

    set_column_span(Sheet, xl_range(1, 0, testcount, rc), py::int_(0), rc, py::make_tuple(10, measuredformat));
    // Hide the input columns B up to the one before the measured value. Without inputs
    // (the measured value in column A or B) there is nothing to hide: the text would then
    // name B and a column left of it and hide the ID or the measured values.
    py::object lastinput = pyutil::sub(rc, py::int_(1));
    if (pyutil::compare(lastinput, py::int_(1), Py_GE)) {
        // First column, then last, as the text reads: a replaced xl_col_to_name sees this order.
        py::object first_name = global("xl_col_to_name")(1);
        py::object last_name = global("xl_col_to_name")(lastinput);
        py::object hidden = py::str("{0}:{1}").format(first_name, last_name);
        Sheet.attr("set_column")(hidden, py::none(), py::none(), pyutil::dict_of("hidden"_a = true));
    }
    set_column_span(Sheet, xl_range(1, 0, testcount, 0), py::int_(0), py::int_(0), py::make_tuple(12, levformat));

    py::object intformat = Book.attr("add_format")(pyutil::dict_of("align"_a = "center"));
    intformat.attr("set_num_format")("0");

    py::object selectionrow = add(testcount, py::int_(2));
    long i = 0;
    for (py::handle m : maxreclist) {
        py::object col = add(rc, py::int_(1 + 2 * i));
        set_data_column(Sheet, testcount, col, py::make_tuple(12, resformat));
        set_data_column(Sheet, testcount, add(col, py::int_(1)), py::make_tuple(12, integerformat));
        Sheet.attr("write_number")(selectionrow, col, m, intformat);
        write_scores(col);
        ++i;
    }

    py::object col = add(rc, py::int_(2 * L - 1));
    py::object lastpair = pyutil::sub(testsize, py::int_(2));
    while (pyutil::compare(col, lastpair, Py_LT) && truth(verbose)) {
        col = add(col, py::int_(2));
        set_data_column(Sheet, testcount, col, py::make_tuple(12, resformat));
        set_data_column(Sheet, testcount, add(col, py::int_(1)), py::make_tuple(12, resformat));
        Sheet.attr("write_number")(selectionrow, col, 1, intformat);
        write_scores(col);
    }

    py::object write_string = Sheet.attr("write_string");
    write_string(add(testcount, py::int_(2)), 0, "Selected models");
    write_string(add(testcount, py::int_(3)), 0, "RMSE");
    write_string(add(testcount, py::int_(4)), 0, "Pearson");
    write_string(add(testcount, py::int_(5)), 0, "R2");
    return py::none();
}

}  // namespace

void define_test_sheet(pyutil::Definitions& defs) {
    defs.function("enrichTestSheet",
                  {"Book", "Sheet", "Frame", "resultColumn", "maxreclist", "leveragethreshold", "verbose"},
                  &enrichTestSheet);
}

}  // namespace reportbook
