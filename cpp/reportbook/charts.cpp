// Chart builders of the report workbook: the measured-against-computed scatter chart,
// the training and test chartsheets that show it, and the two line charts. They only
// name sheet cells; they read and write none.
#include "reportbook/libraries.hpp"

#include <utility>

namespace reportbook {

namespace {

using pyutil::dict_of;
using pyutil::percent;
using pyutil::truth;

// A text is neither, so checkinlist hands back a name such as "blue" whole, not its first letter.
bool is_list_or_tuple(py::handle value) { return py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value); }

// A block of one sheet as the chart library takes it: [sheet, first row, first col,
// last row, last col].
py::list range_list(py::handle sheetname, py::handle first_row, py::handle first_col, py::handle last_row,
                    py::handle last_col) {
    // append takes its own reference to each item, so the block outlives the borrowed handles.
    // Rows and columns count from 0, and both ends belong to the block.
    py::list block;
    for (py::handle item : {sheetname, first_row, first_col, last_row, last_col}) block.append(item);
    return block;
}

py::dict title_options(py::handle title) {
    return dict_of("name"_a = title, "name_font"_a = dict_of("name"_a = "Arial", "bold"_a = true));
}

// The number format groups thousands and keeps two decimals: 1234.5 shows as 1,234.50.
py::dict axis_options(py::handle axis_name) { return dict_of("name"_a = axis_name, "num_format"_a = "#,##0.00"); }

// A formula naming cells of the sheet: "=<sheet>!<a1>".
py::str formula(py::handle sheetname, py::handle a1) {
    // Only the sheet part goes through quoting; the cell text goes in as given. A sheet part Data
    // with B1 gives "=Data!B1".
    return percent("=%s!%s", py::make_tuple(quote_sheetname(sheetname), a1));
}

// ---------------------------------------------------------------------------
// Scatter chart.

py::dict result_series(py::handle series_name, py::handle sheetname, py::handle datacount, py::handle expectedcol,
                       py::handle column, py::handle shape, py::handle color) {
    // The expected column supplies the x values and the computed column the y values, over the
    // same rows, so the points pair up row by row. Row 0 holds the column titles: a datacount of
    // 10 covers rows 1 to 10, which is ten points.
    py::dict marker = dict_of("type"_a = shape, "size"_a = 4, "border"_a = dict_of("none"_a = true),
                              "fill"_a = dict_of("color"_a = color));
    return dict_of("name"_a = series_name,
                    "categories"_a = range_list(sheetname, py::int_(1), expectedcol, datacount, expectedcol),
                    "values"_a = range_list(sheetname, py::int_(1), column, datacount, column),
                    "marker"_a = marker);
}

// The first item of a list or tuple, else the value itself.
py::object checkinlist(py::object values) { return is_list_or_tuple(values) ? pyutil::item(values, 0) : values; }

// The result series go in first and the diagonal last, and the legend setting below relies on that
// order. The label column is accepted to keep the positional arguments in place, but it is not
// read.
py::object new_scatter_chart(py::object Book, py::object names, py::object sheetname, py::object datacount,
                             py::object expectedcol, py::object computedcol, py::object /*labelcol*/,
                             py::object title, py::object x_axis, py::object y_axis, py::object colors,
                             py::object shapes, py::object diagonalcolor) {
    // A list with one column counts as a single column. getTestChart can receive such one-item
    // lists, and they end in the else branch, where checkinlist unwraps them.
    bool multicompute = is_list_or_tuple(computedcol) && py::len(computedcol) > 1;
    py::object chart = Book.attr("add_chart")(dict_of("type"_a = "scatter"));

    if (multicompute) {
        // As many series as the shortest of the four has items.
        for (py::handle item : builtin("zip")(computedcol, colors, shapes, names)) {
            // The names follow the order of the zip arguments, not that of result_series, which
            // takes shape before color. A change to one list has to be made in the other too.
            auto [column, series_color, series_shape, series_name] = pyutil::unpack<4>(item);
            chart.attr("add_series")(result_series(series_name, sheetname, datacount, expectedcol, column,
                                                   series_shape, series_color));
        }
        // The index counts series from 0 in the order they are added. With two computed columns
        // the results are 0 and 1, so 2 is the diagonal, which then has no legend entry.
        py::list deleted;
        deleted.append(2);
        chart.attr("set_legend")(dict_of("position"_a = "bottom", "delete_series"_a = deleted));
    } else {
        // Each of the four may arrive plain or as a list, independently of the others. The legend
        // keeps the library's default here.
        names = checkinlist(names);
        colors = checkinlist(colors);
        shapes = checkinlist(shapes);
        computedcol = checkinlist(computedcol);
        chart.attr("add_series")(result_series(names, sheetname, datacount, expectedcol, computedcol, shapes, colors));
    }

    // The measured column serves as both x and y, so the line runs along y = x: a measured 2.5
    // gives the point (2.5, 2.5). Results on this line are exact estimates, and the distance from
    // it shows the error.
    chart.attr("add_series")(
        dict_of("name"_a = "diagonal",
                "categories"_a = range_list(sheetname, py::int_(1), expectedcol, datacount, expectedcol),
                "values"_a = range_list(sheetname, py::int_(1), expectedcol, datacount, expectedcol),
                "line"_a = dict_of("color"_a = diagonalcolor, "width"_a = 0.25),
                "marker"_a = dict_of("type"_a = "none")));
    chart.attr("set_chartarea")(dict_of("border"_a = dict_of("color"_a = "black")));
    chart.attr("set_title")(title_options(title));
    chart.attr("set_x_axis")(axis_options(x_axis));
    chart.attr("set_y_axis")(axis_options(y_axis));
    chart.attr("set_style")(py::int_(2));
    return chart;
}

// ---------------------------------------------------------------------------
// Chartsheets.

py::object put_on_chartsheet(py::handle Book, py::handle name, py::handle chart) {
    // The chart must come from the same workbook, which both callers see to by passing one Book
    // throughout. The chartsheet is returned, not the chart.
    py::object chartsheet = Book.attr("add_chartsheet")(name);
    chartsheet.attr("set_chart")(chart);
    chartsheet.attr("set_zoom")(py::int_(150));
    return chartsheet;
}

// With the property "density", training 3 and no prefix, the title is "density Training #3" and
// the series "Training results". The prefix "VLOO" makes them "VLOO density Training #3" and "VLOO
// results".
py::object getBestTrainChart(py::object Book, py::object expectedcol, py::object computedcol, py::object datacount,
                             py::object pptyname, py::object besttrain, py::object pptyunit,
                             py::object mastersheetname, py::object decorator, py::object titleprefix,
                             py::object chartname) {
    bool prefixed = truth(titleprefix);
    py::object title;
    // The test is for None and not for truth, so training number 0 still gets its "#0" in the
    // title.
    if (!besttrain.is_none())
        title = prefixed ? percent("%s %s Training #%s", py::make_tuple(titleprefix, pptyname, besttrain))
                         : percent("%s Training #%s", py::make_tuple(pptyname, besttrain));
    else
        title = prefixed ? percent("%s %s", py::make_tuple(titleprefix, pptyname)) : percent("%s", pptyname);
    // The pin stands in both the series name and the default sheet name, which keeps the training
    // and the prefixed chart of one run apart.
    py::object chartpin = prefixed ? titleprefix : py::str("Training");
    py::str seriesname = percent("%s results", chartpin);

    py::object x_name, y_name;
    // An empty unit drops the parentheses as well, so no axis ends in "()".
    if (truth(pptyunit)) {
        x_name = percent("Measured %s (%s)", py::make_tuple(pptyname, pptyunit));
        y_name = percent("%s Estimated %s (%s)", py::make_tuple(titleprefix, pptyname, pptyunit));
    } else {
        x_name = percent("Measured %s", pptyname);
        y_name = percent("%s Estimated %s", py::make_tuple(titleprefix, pptyname));
    }

    // The builder is looked up in the module, so a replaced new_scatter_chart is used here too.
    // The one-item lists are unwrapped there by checkinlist.
    py::object chart = global("new_scatter_chart")(Book, seriesname, mastersheetname, datacount, expectedcol,
                                                   computedcol, py::none(), title, x_name, y_name,
                                                   py::list(py::make_tuple("blue")),
                                                   py::list(py::make_tuple("circle")), "red");
    // A given chartname wins and is used without the decorator. The default, such as "Training #3
    // chart(2)", includes the training number, so a caller passing None for besttrain does well to
    // pass a name, as enrichExcelFile does with "LOO mean". Sheet names must be unique within a
    // workbook.
    py::object name =
        truth(chartname) ? chartname : percent("%s #%s chart%s", py::make_tuple(chartpin, besttrain, decorator));
    return put_on_chartsheet(Book, name, chart);
}

// computedcol, names, colors and shapes are parallel lists: item i of each describes one series.
// The sheet name varies only with the decorator, so two test charts in one workbook need different
// decorators.
py::object getTestChart(py::object Book, py::object expectedcol, py::object computedcol, py::object names,
                        py::object colors, py::object shapes, py::object pptyname, py::object pptyunit,
                        py::object testsheetname, py::object datacount, py::object decorator) {
    py::str title = percent("%s Test", pptyname);
    py::object x_name, y_name;
    if (truth(pptyunit)) {
        x_name = percent("Measured %s (%s)", py::make_tuple(pptyname, pptyunit));
        y_name = percent("Estimated %s (%s)", py::make_tuple(pptyname, pptyunit));
    } else {
        x_name = percent("Measured %s", pptyname);
        y_name = percent("Estimated %s", pptyname);
    }
    // The 0 fills the place of the unread label column.
    py::object chart = global("new_scatter_chart")(Book, names, testsheetname, datacount, expectedcol, computedcol,
                                                   0, title, x_name, y_name, colors, shapes, "black");
    return put_on_chartsheet(Book, percent("Test result chart%s", decorator), chart);
}

// ---------------------------------------------------------------------------
// Line charts.

py::object new_line_chart(py::object Book, py::object sheetname, py::object datacount, py::object IDcol,
                          py::object RMSEcol, py::object VLOOcol, py::object title, py::object x_axis,
                          py::object y_axis) {
    py::object chart = Book.attr("add_chart")(dict_of("type"_a = "line"));
    // The handles only borrow the parameters, which stay alive until the function returns.
    const std::pair<py::handle, const char*> columns[] = {{RMSEcol, "blue"}, {VLOOcol, "red"}};
    for (const auto& [column, color] : columns) {
        // Made after the previous series was added: the name follows the column's title cell.
        py::object cell = xl_cell(0, column);
        py::str name = formula(sheetname, cell);  // first, as listed: it may run the sheet name's str()
        // IDs and values cover the same rows, 1 to datacount, so each point sits above its own ID.
        // The series name is a formula, so the legend follows the title cell if its text changes.
        chart.attr("add_series")(
            dict_of("name"_a = name, "values"_a = range_list(sheetname, py::int_(1), column, datacount, column),
                    "categories"_a = range_list(sheetname, py::int_(1), IDcol, datacount, IDcol),
                    "line"_a = dict_of("width"_a = 1, "color"_a = color),
                    "marker"_a = dict_of("type"_a = "square", "size"_a = 2)));
    }
    chart.attr("set_title")(title_options(title));
    // An axis name that is empty or None leaves that axis at the library's defaults.
    if (truth(x_axis)) chart.attr("set_x_axis")(axis_options(x_axis));
    if (truth(y_axis)) chart.attr("set_y_axis")(axis_options(y_axis));
    return chart;
}

// Here the series runs along one sheet row instead of down a column, with the labels taken from
// row 0 of the same columns.
py::object new_rows_line_chart(py::object Book, py::object sheetname, py::object datarow, py::object width,
                               py::object stddevvalues, py::object title, py::object x_axis, py::object y_axis) {
    py::object chart = Book.attr("add_chart")(dict_of("type"_a = "line"));
    chart.attr("set_legend")(dict_of("none"_a = true));
    // Column 0 is left out of the data. Both ends count, so a width of 3 covers columns 1 to 4.
    py::object datarange = xl_range(datarow, 1, datarow, pyutil::add(width, py::int_(1)));

    // Made one by one, in this order: str() of the sheet name and width + 1 may each run
    // the caller's code.
    py::str cells = formula(sheetname, datarange);
    py::object last_col = pyutil::add(width, py::int_(1));
    // The categories use the same column limits as the values, so each label stays with its value.
    py::dict series = dict_of("name"_a = "", "values"_a = cells,
                              "categories"_a = range_list(sheetname, py::int_(0), py::int_(1), py::int_(0), last_col));
    // The bars are symmetric: one converted list serves both directions. An empty list adds no
    // bars and never reaches error_bar_values.
    if (py::len(stddevvalues) != 0) {
        py::object values = error_bar_values(stddevvalues);
        series["y_error_bars"] = dict_of("type"_a = "custom", "plus_values"_a = values, "minus_values"_a = values);
    }
    chart.attr("add_series")(series);
    // These tests take the length, not the truth: None raises here, whereas new_line_chart accepts
    // None for an axis.
    if (py::len(title) != 0) chart.attr("set_title")(title_options(title));
    if (py::len(x_axis) != 0) chart.attr("set_x_axis")(axis_options(x_axis));
    if (py::len(y_axis) != 0) chart.attr("set_y_axis")(axis_options(y_axis));
    return chart;
}

}  // namespace

// Names are listed in the order of the C++ parameters, and the callers in this module pass most of
// them by position. Moving a name therefore means moving the parameter and checking those calls.
void define_charts(pyutil::Definitions& defs) {
    defs.function("getBestTrainChart",
                  {"Book", "expectedcol", "computedcol", "datacount", "pptyname", "besttrain", "pptyunit",
                   "mastersheetname", {"decorator", ""}, {"titleprefix", ""}, {"chartname", ""}},
                  &getBestTrainChart);
    defs.function("getTestChart",
                  {"Book", "expectedcol", "computedcol", "names", "colors", "shapes", "pptyname", "pptyunit",
                   "testsheetname", "datacount", "decorator"},
                  &getTestChart);
    // The default list is made once and shared by later calls; the function only takes its length
    // when it is empty.
    defs.function("new_rows_line_chart",
                  {"Book", "sheetname", "datarow", "width", {"stddevvalues", py::list()}, {"title", ""},
                   {"x_axis", ""}, {"y_axis", ""}},
                  &new_rows_line_chart);
    defs.function("new_line_chart",
                  {"Book", "sheetname", "datacount", "IDcol", "RMSEcol", "VLOOcol", "title", {"x_axis", ""},
                   {"y_axis", ""}},
                  &new_line_chart);
    // The green default is for direct callers: getBestTrainChart passes red and getTestChart
    // black.
    defs.function("new_scatter_chart",
                  {"Book", "names", "sheetname", "datacount", "expectedcol", "computedcol", "labelcol", "title",
                   "x_axis", "y_axis", "colors", "shapes", {"diagonalcolor", "green"}},
                  &new_scatter_chart);
}

}  // namespace reportbook
