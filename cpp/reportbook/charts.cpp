// Chart builders of the report workbook: the measured-against-computed scatter chart,
// the training and test chartsheets that show it, and the two line charts. They only
// name sheet cells; they read and write none.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// `template % value`, with Python's rules (a tuple is the argument list).
py::str percent(const char* template_text, py::handle value) {
    PyObject* text = PyUnicode_Format(py::str(template_text).ptr(), value.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// The text forms of the pieces, joined with nothing between them.
py::str join(std::initializer_list<py::handle> pieces) {
    py::list texts;
    for (py::handle piece : pieces) texts.append(py::str(piece));
    PyObject* text = PyUnicode_Join(py::str("").ptr(), texts.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::object add(py::handle a, long b) {
    PyObject* sum = PyNumber_Add(a.ptr(), py::int_(b).ptr());
    if (!sum) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(sum);
}

bool is_list_or_tuple(py::handle value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

// A block of one sheet as the chart library takes it: [sheet, first row, first col,
// last row, last col].
py::list range_list(py::handle sheetname, py::object first_row, py::object first_col,
                    py::object last_row, py::object last_col) {
    py::list block;
    block.append(sheetname);
    block.append(first_row);
    block.append(first_col);
    block.append(last_row);
    block.append(last_col);
    return block;
}

py::dict title_options(py::handle title) {
    py::dict font;
    font["name"] = "Arial";
    font["bold"] = true;
    py::dict options;
    options["name"] = title;
    options["name_font"] = font;
    return options;
}

py::dict axis_options(py::handle name) {
    py::dict options;
    options["name"] = name;
    options["num_format"] = "#,##0.00";
    return options;
}

// The sheet part of a formula the builders write themselves. A name with blanks or
// punctuation (or one that reads as a cell reference) must be in apostrophes, else the
// spreadsheet program rejects the reference; a plain name stays as it is.
py::object sheet_part(py::handle sheetname) {
    static py::object& quote =
        pyutil::keep(py::module_::import("xlsxwriter.utility").attr("quote_sheetname"));
    return quote(py::str(sheetname));
}

py::str formula(py::handle sheetname, py::handle a1) {
    return join({py::str("="), sheet_part(sheetname), py::str("!"), a1});
}

// ---------------------------------------------------------------------------
// Scatter chart.

py::dict result_series(py::handle name, py::handle sheetname, py::handle datacount,
                       py::handle expectedcol, py::handle column, py::handle shape,
                       py::handle color) {
    py::dict border;
    border["none"] = true;
    py::dict fill;
    fill["color"] = color;
    py::dict marker;
    marker["type"] = shape;
    marker["size"] = 4;
    marker["border"] = border;
    marker["fill"] = fill;
    py::dict series;
    series["name"] = name;
    series["categories"] = range_list(sheetname, py::int_(1), py::reinterpret_borrow<py::object>(expectedcol),
                                      py::reinterpret_borrow<py::object>(datacount),
                                      py::reinterpret_borrow<py::object>(expectedcol));
    series["values"] = range_list(sheetname, py::int_(1), py::reinterpret_borrow<py::object>(column),
                                  py::reinterpret_borrow<py::object>(datacount),
                                  py::reinterpret_borrow<py::object>(column));
    series["marker"] = marker;
    return series;
}

// The first item of a list or tuple, else the value itself.
py::object checkinlist(py::object values) {
    if (!is_list_or_tuple(values)) return values;
    PyObject* item = PyObject_GetItem(values.ptr(), py::int_(0).ptr());
    if (!item) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

py::object new_scatter_chart(py::object Book, py::object names, py::object sheetname,
                             py::object datacount, py::object expectedcol, py::object computedcol,
                             py::object /*labelcol*/, py::object title, py::object x_axis,
                             py::object y_axis, py::object colors, py::object shapes,
                             py::object diagonalcolor) {
    bool multicompute = is_list_or_tuple(computedcol) && py::len(computedcol) > 1;

    py::dict chart_type;
    chart_type["type"] = "scatter";
    py::object chart = Book.attr("add_chart")(chart_type);

    if (multicompute) {
        static py::object& zip = pyutil::keep(py::module_::import("builtins").attr("zip"));
        for (py::handle item : zip(computedcol, colors, shapes, names)) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(item);
            chart.attr("add_series")(
                result_series(t[3], sheetname, datacount, expectedcol, t[0], t[2], t[1]));
        }
        py::list deleted;
        deleted.append(2);
        py::dict legend;
        legend["position"] = "bottom";
        legend["delete_series"] = deleted;
        chart.attr("set_legend")(legend);
    } else {
        names = checkinlist(names);
        colors = checkinlist(colors);
        shapes = checkinlist(shapes);
        computedcol = checkinlist(computedcol);
        chart.attr("add_series")(
            result_series(names, sheetname, datacount, expectedcol, computedcol, shapes, colors));
    }

    py::dict line;
    line["color"] = diagonalcolor;
    line["width"] = 0.25;
    py::dict no_marker;
    no_marker["type"] = "none";
    py::dict diagonal;
    diagonal["name"] = "diagonal";
    diagonal["categories"] = range_list(sheetname, py::int_(1), expectedcol, datacount, expectedcol);
    diagonal["values"] = range_list(sheetname, py::int_(1), expectedcol, datacount, expectedcol);
    diagonal["line"] = line;
    diagonal["marker"] = no_marker;
    chart.attr("add_series")(diagonal);

    py::dict border;
    border["color"] = "black";
    py::dict area;
    area["border"] = border;
    chart.attr("set_chartarea")(area);
    chart.attr("set_title")(title_options(title));
    chart.attr("set_x_axis")(axis_options(x_axis));
    chart.attr("set_y_axis")(axis_options(y_axis));
    chart.attr("set_style")(2);
    return chart;
}

// ---------------------------------------------------------------------------
// Chartsheets.

py::object put_on_chartsheet(py::handle Book, py::handle name, py::handle chart) {
    py::object chartsheet = Book.attr("add_chartsheet")(name);
    chartsheet.attr("set_chart")(chart);
    chartsheet.attr("set_zoom")(150);
    return chartsheet;
}

py::list one_item(const char* text) {
    py::list items;
    items.append(text);
    return items;
}

py::object get_best_train_chart(py::object Book, py::object expectedcol, py::object computedcol,
                                py::object datacount, py::object pptyname, py::object besttrain,
                                py::object pptyunit, py::object mastersheetname,
                                py::object decorator, py::object titleprefix,
                                py::object chartname) {
    bool prefixed = truth(titleprefix);
    py::object title;
    if (!besttrain.is_none()) {
        title = prefixed ? join({titleprefix, py::str(" "), pptyname, py::str(" Training #"), besttrain})
                         : join({pptyname, py::str(" Training #"), besttrain});
    } else {
        title = prefixed ? join({titleprefix, py::str(" "), pptyname}) : percent("%s", pptyname);
    }
    py::object chartpin = prefixed ? titleprefix : py::str("Training");
    py::str seriesname = percent("%s results", chartpin);

    py::object x_name, y_name;
    if (truth(pptyunit)) {
        x_name = join({py::str("Measured "), pptyname, py::str(" ("), pptyunit, py::str(")")});
        y_name = join({titleprefix, py::str(" Estimated "), pptyname, py::str(" ("), pptyunit,
                       py::str(")")});
    } else {
        x_name = percent("Measured %s", pptyname);
        y_name = join({titleprefix, py::str(" Estimated "), pptyname});
    }

    py::object chart = mod_attr("new_scatter_chart")(
        Book, seriesname, mastersheetname, datacount, expectedcol, computedcol, py::none(), title,
        x_name, y_name, one_item("blue"), one_item("circle"), "red");

    py::object name = truth(chartname)
                          ? chartname
                          : py::object(join({chartpin, py::str(" #"), besttrain, py::str(" chart"),
                                             decorator}));
    return put_on_chartsheet(Book, name, chart);
}

py::object get_test_chart(py::object Book, py::object expectedcol, py::object computedcol,
                          py::object names, py::object colors, py::object shapes,
                          py::object pptyname, py::object pptyunit, py::object testsheetname,
                          py::object datacount, py::object decorator) {
    py::str title = percent("%s Test", pptyname);
    py::object x_name, y_name;
    if (truth(pptyunit)) {
        x_name = join({py::str("Measured "), pptyname, py::str(" ("), pptyunit, py::str(")")});
        y_name = join({py::str("Estimated "), pptyname, py::str(" ("), pptyunit, py::str(")")});
    } else {
        x_name = percent("Measured %s", pptyname);
        y_name = percent("Estimated %s", pptyname);
    }
    py::object chart = mod_attr("new_scatter_chart")(Book, names, testsheetname, datacount,
                                                     expectedcol, computedcol, 0, title, x_name,
                                                     y_name, colors, shapes, "black");
    return put_on_chartsheet(Book, percent("Test result chart%s", decorator), chart);
}

// ---------------------------------------------------------------------------
// Line charts.

py::dict line_chart_type() {
    py::dict chart_type;
    chart_type["type"] = "line";
    return chart_type;
}

py::object new_line_chart(py::object Book, py::object sheetname, py::object datacount,
                          py::object IDcol, py::object RMSEcol, py::object VLOOcol,
                          py::object title, py::object x_axis, py::object y_axis) {
    py::object chart = Book.attr("add_chart")(line_chart_type());
    const std::pair<py::object, const char*> columns[] = {{RMSEcol, "blue"}, {VLOOcol, "red"}};
    for (const auto& [column, color] : columns) {
        py::object cell = mod_attr("xl_rowcol_to_cell")(0, column);
        py::dict line;
        line["width"] = 1;
        line["color"] = color;
        py::dict marker;
        marker["type"] = "square";
        marker["size"] = 2;
        py::dict series;
        series["name"] = formula(sheetname, cell);
        series["values"] = range_list(sheetname, py::int_(1), column, datacount, column);
        series["categories"] = range_list(sheetname, py::int_(1), IDcol, datacount, IDcol);
        series["line"] = line;
        series["marker"] = marker;
        chart.attr("add_series")(series);
    }
    chart.attr("set_title")(title_options(title));
    if (truth(x_axis)) chart.attr("set_x_axis")(axis_options(x_axis));
    if (truth(y_axis)) chart.attr("set_y_axis")(axis_options(y_axis));
    return chart;
}

// The library writes custom error-bar values as numbers only when they come as a list.
py::object error_bar_values(py::object values) {
    if (PyList_Check(values.ptr())) return values;
    static py::object& as_list = pyutil::keep(py::module_::import("builtins").attr("list"));
    return as_list(values);
}

py::object new_rows_line_chart(py::object Book, py::object sheetname, py::object datarow,
                               py::object width, py::object stddevvalues, py::object title,
                               py::object x_axis, py::object y_axis) {
    py::object chart = Book.attr("add_chart")(line_chart_type());
    py::dict no_legend;
    no_legend["none"] = true;
    chart.attr("set_legend")(no_legend);
    py::object datarange = mod_attr("xl_range")(datarow, 1, datarow, add(width, 1));

    py::dict dico;
    dico["name"] = "";
    dico["values"] = formula(sheetname, datarange);
    dico["categories"] = range_list(sheetname, py::int_(0), py::int_(1), py::int_(0), add(width, 1));
    if (py::len(stddevvalues) != 0) {
        py::object values = error_bar_values(stddevvalues);
        py::dict bars;
        bars["type"] = "custom";
        bars["plus_values"] = values;
        bars["minus_values"] = values;
        dico["y_error_bars"] = bars;
    }
    chart.attr("add_series")(dico);
    if (py::len(title) != 0) chart.attr("set_title")(title_options(title));
    if (py::len(x_axis) != 0) chart.attr("set_x_axis")(axis_options(x_axis));
    if (py::len(y_axis) != 0) chart.attr("set_y_axis")(axis_options(y_axis));
    return chart;
}

}  // namespace

void add_chart_functions(pyutil::Members& functions) {
    py::object scope = module();
    functions.add(
        "getBestTrainChart",
        pyutil::function("getBestTrainChart", &get_best_train_chart,
                         "getBestTrainChart(Book, expectedcol, computedcol, datacount, pptyname, "
                         "besttrain, pptyunit, mastersheetname, decorator='', titleprefix='', "
                         "chartname='')\n--\n\n",
                         py::scope(scope), py::arg("Book"), py::arg("expectedcol"),
                         py::arg("computedcol"), py::arg("datacount"), py::arg("pptyname"),
                         py::arg("besttrain"), py::arg("pptyunit"), py::arg("mastersheetname"),
                         py::arg("decorator") = "", py::arg("titleprefix") = "",
                         py::arg("chartname") = ""));
    functions.add(
        "getTestChart",
        pyutil::function("getTestChart", &get_test_chart,
                         "getTestChart(Book, expectedcol, computedcol, names, colors, shapes, "
                         "pptyname, pptyunit, testsheetname, datacount, decorator)\n--\n\n",
                         py::scope(scope), py::arg("Book"), py::arg("expectedcol"),
                         py::arg("computedcol"), py::arg("names"), py::arg("colors"),
                         py::arg("shapes"), py::arg("pptyname"), py::arg("pptyunit"),
                         py::arg("testsheetname"), py::arg("datacount"), py::arg("decorator")));
    // One list made here, shared by every call that leaves the argument out.
    functions.add(
        "new_rows_line_chart",
        pyutil::function("new_rows_line_chart", &new_rows_line_chart,
                         "new_rows_line_chart(Book, sheetname, datarow, width, stddevvalues=[], "
                         "title='', x_axis='', y_axis='')\n--\n\n",
                         py::scope(scope), py::arg("Book"), py::arg("sheetname"),
                         py::arg("datarow"), py::arg("width"), py::arg("stddevvalues") = py::list(),
                         py::arg("title") = "", py::arg("x_axis") = "", py::arg("y_axis") = ""));
    functions.add(
        "new_line_chart",
        pyutil::function("new_line_chart", &new_line_chart,
                         "new_line_chart(Book, sheetname, datacount, IDcol, RMSEcol, VLOOcol, "
                         "title, x_axis='', y_axis='')\n--\n\n",
                         py::scope(scope), py::arg("Book"), py::arg("sheetname"),
                         py::arg("datacount"), py::arg("IDcol"), py::arg("RMSEcol"),
                         py::arg("VLOOcol"), py::arg("title"), py::arg("x_axis") = "",
                         py::arg("y_axis") = ""));
    functions.add(
        "new_scatter_chart",
        pyutil::function("new_scatter_chart", &new_scatter_chart,
                         "new_scatter_chart(Book, names, sheetname, datacount, expectedcol, "
                         "computedcol, labelcol, title, x_axis, y_axis, colors, shapes, "
                         "diagonalcolor='green')\n--\n\n",
                         py::scope(scope), py::arg("Book"), py::arg("names"), py::arg("sheetname"),
                         py::arg("datacount"), py::arg("expectedcol"), py::arg("computedcol"),
                         py::arg("labelcol"), py::arg("title"), py::arg("x_axis"),
                         py::arg("y_axis"), py::arg("colors"), py::arg("shapes"),
                         py::arg("diagonalcolor") = "green"));
}

}  // namespace reportbook
