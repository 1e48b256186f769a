// Chart builders of the report workbook: the measured-against-computed scatter chart,
// the training and test chartsheets that show it, and the two line charts. They only
// name sheet cells; they read and write none.
#include "reportbook/reportbook.hpp"

#include "pyutil/fastcall.hpp"

namespace reportbook {

namespace {

using pyutil::steal;
using pyutil::truth;

using pyutil::dict_set;

// Texts that every call passes on, made once.
struct Texts {
    py::handle type = pyutil::interned("type"), name = pyutil::interned("name"),
               categories = pyutil::interned("categories"), values = pyutil::interned("values"),
               marker = pyutil::interned("marker"), size = pyutil::interned("size"),
               border = pyutil::interned("border"), none = pyutil::interned("none"),
               fill = pyutil::interned("fill"), color = pyutil::interned("color"),
               line = pyutil::interned("line"), width = pyutil::interned("width"),
               position = pyutil::interned("position"),
               delete_series = pyutil::interned("delete_series"),
               name_font = pyutil::interned("name_font"), bold = pyutil::interned("bold"),
               num_format = pyutil::interned("num_format"),
               y_error_bars = pyutil::interned("y_error_bars"),
               plus_values = pyutil::interned("plus_values"),
               minus_values = pyutil::interned("minus_values");
    // method names
    py::handle add_chart = pyutil::interned("add_chart"), add_series = pyutil::interned("add_series"),
               set_legend = pyutil::interned("set_legend"),
               set_chartarea = pyutil::interned("set_chartarea"),
               set_title = pyutil::interned("set_title"), set_x_axis = pyutil::interned("set_x_axis"),
               set_y_axis = pyutil::interned("set_y_axis"), set_style = pyutil::interned("set_style"),
               add_chartsheet = pyutil::interned("add_chartsheet"),
               set_chart = pyutil::interned("set_chart"), set_zoom = pyutil::interned("set_zoom");
    // values
    py::handle scatter = pyutil::interned("scatter"), line_type = pyutil::interned("line"),
               diagonal = pyutil::interned("diagonal"), bottom = pyutil::interned("bottom"),
               black = pyutil::interned("black"), arial = pyutil::interned("Arial"),
               number_format = pyutil::interned("#,##0.00"), square = pyutil::interned("square"),
               custom = pyutil::interned("custom"), empty = pyutil::interned(""),
               blue = pyutil::interned("blue"), red = pyutil::interned("red"),
               circle = pyutil::interned("circle"), bang = pyutil::interned("!"),
               equals = pyutil::interned("=");
};

const Texts& T() {
    static const Texts* texts = new Texts();  // kept for the life of the process
    return *texts;
}

// object.method(argument), discarding nothing: the library's result is returned.
py::object call(py::handle object, py::handle method, py::handle argument) {
    PyObject* args[] = {object.ptr(), argument.ptr()};
    return steal(PyObject_VectorcallMethod(method.ptr(), args,
                                           2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

py::object small_int(long value) { return steal(PyLong_FromLong(value)); }

// `template % value`, with Python's rules (a tuple is the argument list).
py::str percent(const char* template_text, py::handle value) {
    PyObject* text = PyUnicode_Format(py::str(template_text).ptr(), value.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// The text forms of the pieces, joined with nothing between them.
py::str join(std::initializer_list<py::handle> pieces) {
    py::list texts(pieces.size());
    Py_ssize_t i = 0;
    for (py::handle piece : pieces) PyList_SET_ITEM(texts.ptr(), i++, steal(PyObject_Str(piece.ptr())).release().ptr());
    PyObject* text = PyUnicode_Join(T().empty.ptr(), texts.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::object plus_one(py::handle a) {
    return steal(PyNumber_Add(a.ptr(), small_int(1).ptr()));
}

bool is_list_or_tuple(py::handle value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

// A block of one sheet as the chart library takes it: [sheet, first row, first col,
// last row, last col].
py::list range_list(py::handle sheetname, py::handle first_row, py::handle first_col,
                    py::handle last_row, py::handle last_col) {
    py::list block(5);
    py::handle items[] = {sheetname, first_row, first_col, last_row, last_col};
    for (Py_ssize_t i = 0; i < 5; ++i)
        PyList_SET_ITEM(block.ptr(), i, items[i].inc_ref().ptr());
    return block;
}

py::dict title_options(py::handle title) {
    py::dict font;
    dict_set(font, T().name, T().arial);
    dict_set(font, T().bold, Py_True);
    py::dict options;
    dict_set(options, T().name, title);
    dict_set(options, T().name_font, font);
    return options;
}

py::dict axis_options(py::handle name) {
    py::dict options;
    dict_set(options, T().name, name);
    dict_set(options, T().num_format, T().number_format);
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
    return join({T().equals, sheet_part(sheetname), T().bang, a1});
}

// ---------------------------------------------------------------------------
// Scatter chart.

py::dict result_series(py::handle name, py::handle sheetname, py::handle datacount,
                       py::handle expectedcol, py::handle column, py::handle shape,
                       py::handle color) {
    const Texts& t = T();
    py::object one = small_int(1);
    py::dict border;
    dict_set(border, t.none, Py_True);
    py::dict fill;
    dict_set(fill, t.color, color);
    py::dict marker;
    dict_set(marker, t.type, shape);
    dict_set(marker, t.size, small_int(4));
    dict_set(marker, t.border, border);
    dict_set(marker, t.fill, fill);
    py::dict series;
    dict_set(series, t.name, name);
    dict_set(series, t.categories, range_list(sheetname, one, expectedcol, datacount, expectedcol));
    dict_set(series, t.values, range_list(sheetname, one, column, datacount, column));
    dict_set(series, t.marker, marker);
    return series;
}

// The first item of a list or tuple, else the value itself.
py::object checkinlist(py::object values) {
    if (!is_list_or_tuple(values)) return values;
    return steal(PyObject_GetItem(values.ptr(), small_int(0).ptr()));
}

py::object new_scatter_chart(py::object Book, py::object names, py::object sheetname,
                             py::object datacount, py::object expectedcol, py::object computedcol,
                             py::object /*labelcol*/, py::object title, py::object x_axis,
                             py::object y_axis, py::object colors, py::object shapes,
                             py::object diagonalcolor) {
    const Texts& t = T();
    bool multicompute = is_list_or_tuple(computedcol) && py::len(computedcol) > 1;

    py::dict chart_type;
    dict_set(chart_type, t.type, t.scatter);
    py::object chart = call(Book, t.add_chart, chart_type);

    if (multicompute) {
        // zip(computedcol, colors, shapes, names): as many series as the shortest has items.
        static py::object& zip = pyutil::keep(py::module_::import("builtins").attr("zip"));
        for (py::handle item : zip(computedcol, colors, shapes, names)) {
            PyObject* tuple = item.ptr();
            call(chart, t.add_series,
                 result_series(PyTuple_GET_ITEM(tuple, 3), sheetname, datacount, expectedcol,
                               PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_ITEM(tuple, 2),
                               PyTuple_GET_ITEM(tuple, 1)));
        }
        py::list deleted(1);
        PyList_SET_ITEM(deleted.ptr(), 0, small_int(2).release().ptr());
        py::dict legend;
        dict_set(legend, t.position, t.bottom);
        dict_set(legend, t.delete_series, deleted);
        call(chart, t.set_legend, legend);
    } else {
        names = checkinlist(names);
        colors = checkinlist(colors);
        shapes = checkinlist(shapes);
        computedcol = checkinlist(computedcol);
        call(chart, t.add_series,
             result_series(names, sheetname, datacount, expectedcol, computedcol, shapes, colors));
    }

    py::object one = small_int(1);
    py::dict line;
    dict_set(line, t.color, diagonalcolor);
    dict_set(line, t.width, steal(PyFloat_FromDouble(0.25)));
    py::dict no_marker;
    dict_set(no_marker, t.type, t.none);
    py::dict diagonal;
    dict_set(diagonal, t.name, t.diagonal);
    dict_set(diagonal, t.categories, range_list(sheetname, one, expectedcol, datacount, expectedcol));
    dict_set(diagonal, t.values, range_list(sheetname, one, expectedcol, datacount, expectedcol));
    dict_set(diagonal, t.line, line);
    dict_set(diagonal, t.marker, no_marker);
    call(chart, t.add_series, diagonal);

    py::dict border;
    dict_set(border, t.color, t.black);
    py::dict area;
    dict_set(area, t.border, border);
    call(chart, t.set_chartarea, area);
    call(chart, t.set_title, title_options(title));
    call(chart, t.set_x_axis, axis_options(x_axis));
    call(chart, t.set_y_axis, axis_options(y_axis));
    call(chart, t.set_style, small_int(2));
    return chart;
}

// ---------------------------------------------------------------------------
// Chartsheets.

py::object put_on_chartsheet(py::handle Book, py::handle name, py::handle chart) {
    const Texts& t = T();
    py::object chartsheet = call(Book, t.add_chartsheet, name);
    call(chartsheet, t.set_chart, chart);
    call(chartsheet, t.set_zoom, small_int(150));
    return chartsheet;
}

py::list one_item(py::handle text) {
    py::list items(1);
    PyList_SET_ITEM(items.ptr(), 0, text.inc_ref().ptr());
    return items;
}

py::object get_best_train_chart(py::object Book, py::object expectedcol, py::object computedcol,
                                py::object datacount, py::object pptyname, py::object besttrain,
                                py::object pptyunit, py::object mastersheetname,
                                py::object decorator, py::object titleprefix,
                                py::object chartname) {
    const Texts& t = T();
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
        x_name, y_name, one_item(t.blue), one_item(t.circle), t.red);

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
                                                     y_name, colors, shapes, T().black);
    return put_on_chartsheet(Book, percent("Test result chart%s", decorator), chart);
}

// ---------------------------------------------------------------------------
// Line charts.

py::dict line_chart_type() {
    py::dict chart_type;
    dict_set(chart_type, T().type, T().line_type);
    return chart_type;
}

py::object new_line_chart(py::object Book, py::object sheetname, py::object datacount,
                          py::object IDcol, py::object RMSEcol, py::object VLOOcol,
                          py::object title, py::object x_axis, py::object y_axis) {
    const Texts& t = T();
    py::object chart = call(Book, t.add_chart, line_chart_type());
    const std::pair<py::handle, py::handle> columns[] = {{RMSEcol, t.blue}, {VLOOcol, t.red}};
    py::object one = small_int(1);
    for (const auto& [column, color] : columns) {
        // Made after the previous series was added: the name follows the column's title cell.
        py::object cell = mod_attr("xl_rowcol_to_cell")(0, column);
        py::dict line;
        dict_set(line, t.width, one);
        dict_set(line, t.color, color);
        py::dict marker;
        dict_set(marker, t.type, t.square);
        dict_set(marker, t.size, small_int(2));
        py::dict series;
        dict_set(series, t.name, formula(sheetname, cell));
        dict_set(series, t.values, range_list(sheetname, one, column, datacount, column));
        dict_set(series, t.categories, range_list(sheetname, one, IDcol, datacount, IDcol));
        dict_set(series, t.line, line);
        dict_set(series, t.marker, marker);
        call(chart, t.add_series, series);
    }
    call(chart, t.set_title, title_options(title));
    if (truth(x_axis)) call(chart, t.set_x_axis, axis_options(x_axis));
    if (truth(y_axis)) call(chart, t.set_y_axis, axis_options(y_axis));
    return chart;
}

// The library writes custom error-bar values as numbers only when they come as a list.
py::object error_bar_values(py::object values) {
    if (PyList_Check(values.ptr())) return values;
    return steal(PySequence_List(values.ptr()));
}

py::object new_rows_line_chart(py::object Book, py::object sheetname, py::object datarow,
                               py::object width, py::object stddevvalues, py::object title,
                               py::object x_axis, py::object y_axis) {
    const Texts& t = T();
    py::object chart = call(Book, t.add_chart, line_chart_type());
    py::dict no_legend;
    dict_set(no_legend, t.none, Py_True);
    call(chart, t.set_legend, no_legend);
    py::object datarange = mod_attr("xl_range")(datarow, 1, datarow, plus_one(width));

    py::object zero = small_int(0), one = small_int(1);
    py::dict dico;
    dict_set(dico, t.name, t.empty);
    dict_set(dico, t.values, formula(sheetname, datarange));
    dict_set(dico, t.categories, range_list(sheetname, zero, one, zero, plus_one(width)));
    if (py::len(stddevvalues) != 0) {
        py::object values = error_bar_values(stddevvalues);
        py::dict bars;
        dict_set(bars, t.type, t.custom);
        dict_set(bars, t.plus_values, values);
        dict_set(bars, t.minus_values, values);
        dict_set(dico, t.y_error_bars, bars);
    }
    call(chart, t.add_series, dico);
    if (py::len(title) != 0) call(chart, t.set_title, title_options(title));
    if (py::len(x_axis) != 0) call(chart, t.set_x_axis, axis_options(x_axis));
    if (py::len(y_axis) != 0) call(chart, t.set_y_axis, axis_options(y_axis));
    return chart;
}

}  // namespace

void add_chart_functions(pyutil::Members& functions) {
    py::object scope = module();
    functions.add(
        "getBestTrainChart",
        pyutil::fast_function("getBestTrainChart",
                              "getBestTrainChart(Book, expectedcol, computedcol, datacount, pptyname, "
                              "besttrain, pptyunit, mastersheetname, decorator='', titleprefix='', "
                              "chartname='')\n--\n\n",
                              scope,
                              {"Book", "expectedcol", "computedcol", "datacount", "pptyname",
                               "besttrain", "pptyunit", "mastersheetname", {"decorator", ""},
                               {"titleprefix", ""}, {"chartname", ""}},
                              &get_best_train_chart));
    functions.add(
        "getTestChart",
        pyutil::fast_function("getTestChart",
                              "getTestChart(Book, expectedcol, computedcol, names, colors, shapes, "
                              "pptyname, pptyunit, testsheetname, datacount, decorator)\n--\n\n",
                              scope,
                              {"Book", "expectedcol", "computedcol", "names", "colors", "shapes",
                               "pptyname", "pptyunit", "testsheetname", "datacount", "decorator"},
                              &get_test_chart));
    // The empty list is made here, once, and shared by every call that leaves it out.
    functions.add(
        "new_rows_line_chart",
        pyutil::fast_function("new_rows_line_chart",
                              "new_rows_line_chart(Book, sheetname, datarow, width, stddevvalues=[], "
                              "title='', x_axis='', y_axis='')\n--\n\n",
                              scope,
                              {"Book", "sheetname", "datarow", "width", {"stddevvalues", py::list()},
                               {"title", ""}, {"x_axis", ""}, {"y_axis", ""}},
                              &new_rows_line_chart));
    functions.add(
        "new_line_chart",
        pyutil::fast_function("new_line_chart",
                              "new_line_chart(Book, sheetname, datacount, IDcol, RMSEcol, VLOOcol, "
                              "title, x_axis='', y_axis='')\n--\n\n",
                              scope,
                              {"Book", "sheetname", "datacount", "IDcol", "RMSEcol", "VLOOcol",
                               "title", {"x_axis", ""}, {"y_axis", ""}},
                              &new_line_chart));
    functions.add(
        "new_scatter_chart",
        pyutil::fast_function("new_scatter_chart",
                              "new_scatter_chart(Book, names, sheetname, datacount, expectedcol, "
                              "computedcol, labelcol, title, x_axis, y_axis, colors, shapes, "
                              "diagonalcolor='green')\n--\n\n",
                              scope,
                              {"Book", "names", "sheetname", "datacount", "expectedcol",
                               "computedcol", "labelcol", "title", "x_axis", "y_axis", "colors",
                               "shapes", {"diagonalcolor", "green"}},
                              &new_scatter_chart));
}

}  // namespace reportbook
