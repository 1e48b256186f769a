import numpy as np
import openpyxl
import pytest
import xlsxwriter

import corvane.trainkit.reportbook as rb

TITLE_FONT = {"name": "Arial", "bold": True}


@pytest.fixture
def book(recorder):
    return recorder("book")


def result_series(name, sheet, count, expected, column, shape, color):
    return {"name": name,
            "categories": [sheet, 1, expected, count, expected],
            "values": [sheet, 1, column, count, column],
            "marker": {"type": shape, "size": 4, "border": {"none": True}, "fill": {"color": color}}}


def diagonal(sheet, count, expected, color):
    return {"name": "diagonal",
            "categories": [sheet, 1, expected, count, expected],
            "values": [sheet, 1, expected, count, expected],
            "line": {"color": color, "width": 0.25}, "marker": {"type": "none"}}


def scatter_tail(title, x_axis, y_axis):
    return [("chart", "set_chartarea", ({"border": {"color": "black"}},)),
            ("chart", "set_title", ({"name": title, "name_font": TITLE_FONT},)),
            ("chart", "set_x_axis", ({"name": x_axis, "num_format": "#,##0.00"},)),
            ("chart", "set_y_axis", ({"name": y_axis, "num_format": "#,##0.00"},)),
            ("chart", "set_style", (2,))]


LEGEND = ("chart", "set_legend", ({"position": "bottom", "delete_series": [2]},))


def key_order(value):
    """The keys of every dict in a recorded value, nested, in their order: equal dicts
    may still hold their keys in another order, which whoever iterates them sees."""
    if isinstance(value, dict):
        return [(key, key_order(item)) for key, item in value.items()]
    if isinstance(value, (list, tuple)):
        return [key_order(item) for item in value]
    return None


# --------------------------------------------------------------------------- scatter

@pytest.mark.parametrize("names, computedcol, colors, shapes, series, legend", [
    ("Res", 3, ["blue"], ["circle"], [("Res", 3, "circle", "blue")], False),
    (["Res"], [3], ("blue",), "square", [("Res", 3, "square", "blue")], False),
    (["a", "b"], [3, 4], ["blue", "red"], ["circle", "triangle"],
     [("a", 3, "circle", "blue"), ("b", 4, "triangle", "red")], True),
    (["a", "b", "c"], (3, 4, 5), ["blue", "red", "green"], ["circle", "triangle", "x"],
     [("a", 3, "circle", "blue"), ("b", 4, "triangle", "red"), ("c", 5, "x", "green")], True),
    (["a", "b"], [3, 4], ["blue"], ["circle", "triangle"], [("a", 3, "circle", "blue")], True),
    ("ab", [3, 4], ["blue", "red"], ["circle", "triangle"],
     [("a", 3, "circle", "blue"), ("b", 4, "triangle", "red")], True),
])
def test_scatter_series_legend_and_options(book, names, computedcol, colors, shapes, series, legend):
    chart = rb.new_scatter_chart(book, names, "Data", 5, 1, computedcol, "ignored", "T", "X", "Y",
                                 colors, shapes)
    assert chart.tag == "chart"
    expected = [("book", "add_chart", ({"type": "scatter"},))]
    expected += [("chart", "add_series", (result_series(n, "Data", 5, 1, c, s, k),)) for n, c, s, k in series]
    expected += [LEGEND] if legend else []
    expected += [("chart", "add_series", (diagonal("Data", 5, 1, "green"),))]
    expected += scatter_tail("T", "X", "Y")
    assert book.calls == expected
    assert key_order(book.calls) == key_order(expected)


def test_scatter_by_keyword_with_diagonal_colour(book):
    rb.new_scatter_chart(Book=book, names="n", sheetname="S", datacount=2, expectedcol=0, computedcol=1,
                         labelcol=None, title="", x_axis="", y_axis="", colors="red", shapes="diamond",
                         diagonalcolor="black")
    assert book.calls[2] == ("chart", "add_series", (diagonal("S", 2, 0, "black"),))
    assert book.calls[4][2][0]["name"] == ""


@pytest.mark.parametrize("computedcol, colors, error", [
    ([], ["blue"], IndexError),
    ([1, 2], None, TypeError),
])
def test_scatter_errors_leave_the_chart_made(book, computedcol, colors, error):
    with pytest.raises(error):
        rb.new_scatter_chart(book, ["a", "b"], "S", 2, 0, computedcol, None, "", "", "", colors, ["x", "y"])
    assert book.calls == [("book", "add_chart", ({"type": "scatter"},))]


@pytest.mark.parametrize("args", [tuple(range(12))[:11], tuple(range(14))])
def test_scatter_argument_count(book, args):
    with pytest.raises(TypeError):
        rb.new_scatter_chart(*args)


# --------------------------------------------------------------------------- chartsheets

@pytest.fixture
def scatter_calls(monkeypatch):
    """new_scatter_chart is looked up in the module at each call: record what reaches it."""
    seen = []

    def fake(*args, **kwargs):
        seen.append((args, kwargs))
        return "the chart"
    monkeypatch.setattr(rb, "new_scatter_chart", fake)
    return seen


@pytest.mark.parametrize("prefix, title, series, y_axis, sheetname", [
    ("VLOO", "VLOO Density Training #3", "VLOO results", "VLOO Estimated Density (g/l)", "VLOO #3 chart(2)"),
    ("", "Density Training #3", "Training results", " Estimated Density (g/l)", "Training #3 chart(2)"),
])
def test_best_train_chart_texts(book, scatter_calls, prefix, title, series, y_axis, sheetname):
    sheet = rb.getBestTrainChart(book, 1, 2, 10, "Density", 3, "g/l", "Train", "(2)", titleprefix=prefix)
    assert scatter_calls == [((book, series, "Train", 10, 1, 2, None, title, "Measured Density (g/l)",
                               y_axis, ["blue"], ["circle"], "red"), {})]
    assert book.calls == [("book", "add_chartsheet", (sheetname,)),
                          ("chartsheet", "set_chart", ("the chart",)),
                          ("chartsheet", "set_zoom", (150,))]
    assert sheet.tag == "chartsheet"


@pytest.mark.parametrize("besttrain, prefix, unit, chartname, title, x_axis, y_axis, sheetname", [
    (None, "", "", "", "Density", "Measured Density", " Estimated Density", "Training #None chart"),
    (None, "LOO", None, "LOO mean", "LOO Density", "Measured Density", "LOO Estimated Density", "LOO mean"),
    (0, "", "", "", "Density Training #0", "Measured Density", " Estimated Density", "Training #0 chart"),
])
def test_best_train_chart_variants(book, scatter_calls, besttrain, prefix, unit, chartname,
                                   title, x_axis, y_axis, sheetname):
    rb.getBestTrainChart(book, 1, [2, 6], 4, "Density", besttrain, unit, "Train",
                         decorator="(9)" if chartname else "", titleprefix=prefix, chartname=chartname)
    args = scatter_calls[0][0]
    assert args[5] == [2, 6]
    assert args[7:10] == (title, x_axis, y_axis)
    assert book.calls[0] == ("book", "add_chartsheet", (sheetname,))


@pytest.mark.parametrize("unit, x_axis, y_axis", [
    ("g/l", "Measured Density (g/l)", "Estimated Density (g/l)"),
    ("", "Measured Density", "Estimated Density"),
])
def test_test_chart_texts(book, scatter_calls, unit, x_axis, y_axis):
    names, colors, shapes = ["Best model", "Mean"], ["blue", "red"], ["circle", "triangle"]
    rb.getTestChart(book, 4, [7, 5], names, colors, shapes, "Density", unit, "Test", 8, "(1)")
    args = scatter_calls[0][0]
    assert args == (book, names, "Test", 8, 4, [7, 5], 0, "Density Test", x_axis, y_axis, colors, shapes,
                    "black")
    assert args[1] is names and args[10] is colors and args[11] is shapes
    assert book.calls[0] == ("book", "add_chartsheet", ("Test result chart(1)",))


def test_chartsheet_error_propagates_after_the_chart_was_made(tmp_path):
    book = xlsxwriter.Workbook(str(tmp_path / "bad.xlsx"))
    book.add_worksheet("Train")
    with pytest.raises(Exception) as info:
        rb.getBestTrainChart(book, 1, 2, 3, "D", 1, "", "Train", chartname="bad[name]")
    assert "bad[name]" in str(info.value)
    assert len(book.charts) == 1


# --------------------------------------------------------------------------- line charts


def line_series(formula, sheet, count, column, idcol, color):
    return {"name": formula, "values": [sheet, 1, column, count, column],
            "categories": [sheet, 1, idcol, count, idcol],
            "line": {"width": 1, "color": color}, "marker": {"type": "square", "size": 2}}


@pytest.mark.parametrize("sheet, prefix", [
    ("Results", "=Results!"),
    ("Result sheet", "='Result sheet'!"),
    ("it's", "='it''s'!"),
    ("A1", "='A1'!"),
])
def test_line_chart_calls(book, sheet, prefix):
    chart = rb.new_line_chart(book, sheet, 5, 0, 1, 2, "Trainings")
    assert chart.tag == "chart"
    expected = [
        ("book", "add_chart", ({"type": "line"},)),
        ("chart", "add_series", (line_series(prefix + "B1", sheet, 5, 1, 0, "blue"),)),
        ("chart", "add_series", (line_series(prefix + "C1", sheet, 5, 2, 0, "red"),)),
        ("chart", "set_title", ({"name": "Trainings", "name_font": TITLE_FONT},)),
    ]
    assert book.calls == expected
    assert key_order(book.calls) == key_order(expected)


@pytest.mark.parametrize("title, x_axis, y_axis, tail", [
    ("", "", "", [("set_title", "")]),
    (None, None, "y", [("set_title", None), ("set_y_axis", "y")]),
    ("T", "x", "y", [("set_title", "T"), ("set_x_axis", "x"), ("set_y_axis", "y")]),
])
def test_line_chart_title_always_axes_when_true(book, title, x_axis, y_axis, tail):
    rb.new_line_chart(book, "R", 0, 0, 1, 2, title, x_axis=x_axis, y_axis=y_axis)
    assert [(m, a[0]["name"]) for _, m, a in book.calls[3:]] == tail
    assert book.calls[1][2][0]["values"] == ["R", 1, 1, 0, 1]


def test_rows_line_chart_without_texts_or_error_bars(book):
    rb.new_rows_line_chart(book, "Recap", 1, 3)
    assert book.calls == [
        ("book", "add_chart", ({"type": "line"},)),
        ("chart", "set_legend", ({"none": True},)),
        ("chart", "add_series", ({"name": "", "values": "=Recap!B2:E2", "categories": ["Recap", 0, 1, 0, 4]},)),
    ]


def test_rows_line_chart_error_bars_and_texts(book):
    values = [0.5, 0.25]
    rb.new_rows_line_chart(book, "Recap sheet", 3, 0, values, "VLOO average (3)",
                           x_axis="hidden neurons", y_axis="average VLOO Score")
    series = book.calls[2][2][0]
    assert key_order(series) == [("name", None), ("values", None), ("categories", [None] * 5),
                                 ("y_error_bars", [("type", None), ("plus_values", [None, None]),
                                                   ("minus_values", [None, None])])]
    assert series["values"] == "='Recap sheet'!B4"
    assert series["categories"] == ["Recap sheet", 0, 1, 0, 1]
    bars = series["y_error_bars"]
    assert bars == {"type": "custom", "plus_values": values, "minus_values": values}
    assert bars["plus_values"] is values and bars["minus_values"] is values
    assert [m for _, m, _ in book.calls[3:]] == ["set_title", "set_x_axis", "set_y_axis"]
    assert book.calls[5][2][0] == {"name": "average VLOO Score", "num_format": "#,##0.00"}


@pytest.mark.parametrize("values", [(1.5, 2.0), np.array([1.5, 2.0])])
def test_rows_line_chart_other_sequences_become_one_list(book, values):
    rb.new_rows_line_chart(book, "R", 1, 1, stddevvalues=values)
    bars = book.calls[2][2][0]["y_error_bars"]
    assert type(bars["plus_values"]) is list and bars["plus_values"] == [1.5, 2.0]
    assert bars["plus_values"] is bars["minus_values"]


@pytest.mark.parametrize("kwargs", [{"stddevvalues": None}, {"title": None}, {"y_axis": 3}])
def test_rows_line_chart_needs_lengths(book, kwargs):
    with pytest.raises(TypeError):
        rb.new_rows_line_chart(book, "R", 1, 1, **kwargs)


def test_rows_line_chart_default_list_stays_empty(book):
    for _ in range(3):
        rb.new_rows_line_chart(book, "R", 1, 1)
    assert all("y_error_bars" not in a[0] for _, m, a in book.calls if m == "add_series")


# --------------------------------------------------------------------------- real workbook

def test_charts_read_back_from_a_saved_workbook(tmp_path, stored, written_parts):
    path = tmp_path / "report.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Train data")
    for row in range(6):
        sheet.write_row(row, 0, [row, 1.0 * row, 2.0 * row, 3.0 * row])
    rb.getBestTrainChart(book, 1, 2, 5, "Density", 3, "g/l", "Train data", "(2)")
    rb.getTestChart(book, 1, [2, 3], ["a", "b"], ["blue", "red"], ["circle", "triangle"], "Density", "",
                    "Train data", 5, "")
    sheet.insert_chart("F2", rb.new_line_chart(book, "Train data", 5, 0, 1, 2, "Trainings"))
    sheet.insert_chart("F20", rb.new_rows_line_chart(book, "Train data", 1, 2, (0.5, 0.25, 0.125)))
    book.close()

    assert openpyxl.load_workbook(path).sheetnames == ["Train data", "Training #3 chart(2)", "Test result chart"]
    stored.check_parts(written_parts(path), "charts")


def test_chart_options_in_a_saved_workbook(tmp_path, stored, written_parts):
    # Axis titles, three result series with their legend entry removed, a diagonal of
    # its own colour, texts on the rows line chart, and a sheet name that needs quotes.
    path = tmp_path / "options.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("it's")
    for row in range(6):
        sheet.write_row(row, 0, [row, 1.0 * row, 2.0 * row, 3.0 * row, 4.0 * row])
    sheet.insert_chart("G2", rb.new_scatter_chart(
        book, ["a", "b", "c"], "it's", 5, 1, [2, 3, 4], None, "Three", "measured", "computed",
        ["blue", "red", "green"], ["circle", "triangle", "x"], diagonalcolor="black"))
    sheet.insert_chart("G20", rb.new_line_chart(book, "it's", 5, 0, 1, 2, "Lines", x_axis="id",
                                                y_axis="value"))
    sheet.insert_chart("G38", rb.new_rows_line_chart(book, "it's", 3, 0, [0.5], "VLOO average (3)",
                                                     x_axis="hidden neurons",
                                                     y_axis="average VLOO Score"))
    rb.getBestTrainChart(book, 1, 2, 5, "Density", 0, "", "it's", titleprefix="VLOO", chartname="VLOO mean")
    book.close()

    assert openpyxl.load_workbook(path).sheetnames == ["it's", "VLOO mean"]
    stored.check_parts(written_parts(path), "chart_options")
