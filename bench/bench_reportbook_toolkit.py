"""Toolkit calls against plain-Python equivalents of the same calls, on a recording-free
stand-in workbook so the library's own work does not hide the layer's cost: the property
table and its text file, the workbook properties, the format makers and every chart
builder. Prints `name: ratio` (compiled time / Python time; below 1 is faster).

These calls run a few times per report, so their code is written for the reader, not
for speed: the figures show what the layer costs, and none fails the run (what a whole
report costs, bench_finish.py shows)."""
import math
import os
import tempfile
import timeit
import types
from collections import OrderedDict

import corvane.trainkit.reportbook as rb
from corvane.trainkit.utils import callerstr, hasOneOf
import numpy as np
import xlsxwriter
from xlsxwriter.utility import quote_sheetname, xl_range, xl_rowcol_to_cell


class Book:
    def add_format(self, props):
        return props

    def add_chart(self, options):
        return Chart()

    def add_chartsheet(self, name):
        return Sheet()

    def add_worksheet(self, name):
        return Sheet()

    def set_properties(self, props):
        pass

    def set_custom_property(self, name, value, vtype):
        pass


class Chart:
    def add_series(self, options):
        pass

    set_legend = set_chartarea = set_title = set_x_axis = set_y_axis = set_style = add_series


class Sheet:
    def set_zoom(self, zoom):
        pass

    def write_string(self, row, col, value):
        pass

    def hide(self):
        pass

    set_chart = set_zoom
    write = write_number = write_string


SUBSTITUTE_FIELD = {"PRESS": "VLOO score", "StdDev": "RMSE", "StdDevBiasless": "biasless RMSE"}


def py_custom_dict(options, versionDict=None):
    d = OrderedDict() if versionDict is None else versionDict
    d["Mark"] = ("", "text")
    d["Source file"] = (options.source, "text")
    d["Data range"] = (options.datarange, "text")
    d["Data fields"] = (options.datafields, "text")
    try:
        options.grouplist
        has = True
    except Exception:
        has = False
    if has:
        d["field groups"] = (options.grouplist, "text")
    d["Test file"] = (options.test if options.test else options.source, "text")
    d["Test range"] = (options.testrange, "text")
    d["Test fields"] = (options.testfields, "text")
    d["Training epochs"] = (options.epochs, "number")
    d["Training init count"] = (options.initcount, "number")
    d["Hidden neurons"] = (-1, "number")
    d["Input count"] = (options.inputcount, "number")
    d["Parameter count"] = (-1, "number")
    d["Random seed"] = (options.seed, "number")
    d["Random std-dev"] = (options.initstddev, "number")
    if np.isinf(options.leveragethreshold):
        d["Test selection threshold"] = ("infinite", "text")
    else:
        d["Test selection threshold"] = (options.leveragethreshold, "number")
    d["Best trainings"] = (options.maxrec, "number")
    if len(options.multimaxrec) > 1:
        d["Best counts"] = (",".join(str(v) for v in options.multimaxrec), "text")
    for label, name in (("Roundoff threshold", "roundthreshold"), ("Leveragethreshold", "leveragethreshold"),
                        ("Looleveragethreshold", "looleveragethreshold")):
        try:
            d[label] = (getattr(options, name), "number")
        except Exception:
            pass
    try:
        d["Sort field"] = (SUBSTITUTE_FIELD[options.orderfield], "text")
    except KeyError:
        d["Sort field"] = (options.orderfield, "text")
    d["Call type"] = (callerstr(options.caller), "text")
    if hasOneOf(options.actionlist, ["bootstrap", "bootstraptest"]):
        pass
    if hasOneOf(options.actionlist, ["loo", "lootest"]):
        pass
    return d


def py_lev_format(Book):
    return Book.add_format({"num_format": "0.00", "align": "center"})


def py_scatter(Book, names, sheetname, datacount, expectedcol, computedcol, labelcol, title, x_axis, y_axis,
               colors, shapes, diagonalcolor="green"):
    def checkinlist(values):
        return values[0] if isinstance(values, (list, tuple)) else values
    multi = isinstance(computedcol, (list, tuple)) and len(computedcol) > 1
    chart = Book.add_chart({"type": "scatter"})
    measured = [sheetname, 1, expectedcol, datacount, expectedcol]

    def series(name, col, shape, color):
        return {"name": name, "categories": [sheetname, 1, expectedcol, datacount, expectedcol],
                "values": [sheetname, 1, col, datacount, col],
                "marker": {"type": shape, "size": 4, "border": {"none": True}, "fill": {"color": color}}}
    if multi:
        for col, color, shape, name in zip(computedcol, colors, shapes, names):
            chart.add_series(series(name, col, shape, color))
        chart.set_legend({"position": "bottom", "delete_series": [2]})
    else:
        chart.add_series(series(checkinlist(names), checkinlist(computedcol), checkinlist(shapes),
                                checkinlist(colors)))
    chart.add_series({"name": "diagonal", "categories": measured, "values": list(measured),
                      "line": {"color": diagonalcolor, "width": 0.25}, "marker": {"type": "none"}})
    chart.set_chartarea({"border": {"color": "black"}})
    chart.set_title({"name": title, "name_font": {"name": "Arial", "bold": True}})
    chart.set_x_axis({"name": x_axis, "num_format": "#,##0.00"})
    chart.set_y_axis({"name": y_axis, "num_format": "#,##0.00"})
    chart.set_style(2)
    return chart


# The plain-Python functions are reached through a module object, as callers reach ours.
py = types.ModuleType("pyreportbook")
py.getCustomDict, py.getLevFormat, py.new_scatter_chart = py_custom_dict, py_lev_format, py_scatter


def py_chartsheet(Book, name, chart):
    chartsheet = Book.add_chartsheet(name)
    chartsheet.set_chart(chart)
    chartsheet.set_zoom(150)
    return chartsheet


def py_best_train_chart(Book, expectedcol, computedcol, datacount, pptyname, besttrain, pptyunit, mastersheetname,
                        decorator="", titleprefix="", chartname=""):
    if besttrain is not None:
        title = ("%s %s Training #%s" % (titleprefix, pptyname, besttrain) if titleprefix
                 else "%s Training #%s" % (pptyname, besttrain))
    else:
        title = "%s %s" % (titleprefix, pptyname) if titleprefix else "%s" % pptyname
    chartpin = titleprefix if titleprefix else "Training"
    if pptyunit:
        x_name = "Measured %s (%s)" % (pptyname, pptyunit)
        y_name = "%s Estimated %s (%s)" % (titleprefix, pptyname, pptyunit)
    else:
        x_name, y_name = "Measured %s" % pptyname, "%s Estimated %s" % (titleprefix, pptyname)
    chart = py.new_scatter_chart(Book, "%s results" % chartpin, mastersheetname, datacount, expectedcol,
                                 computedcol, None, title, x_name, y_name, ["blue"], ["circle"], "red")
    name = chartname if chartname else "%s #%s chart%s" % (chartpin, besttrain, decorator)
    return py_chartsheet(Book, name, chart)


def py_test_chart(Book, expectedcol, computedcol, names, colors, shapes, pptyname, pptyunit, testsheetname,
                  datacount, decorator):
    if pptyunit:
        x_name = "Measured %s (%s)" % (pptyname, pptyunit)
        y_name = "Estimated %s (%s)" % (pptyname, pptyunit)
    else:
        x_name, y_name = "Measured %s" % pptyname, "Estimated %s" % pptyname
    chart = py.new_scatter_chart(Book, names, testsheetname, datacount, expectedcol, computedcol, 0,
                                 "%s Test" % pptyname, x_name, y_name, colors, shapes, "black")
    return py_chartsheet(Book, "Test result chart%s" % decorator, chart)


def py_title(title):
    return {"name": title, "name_font": {"name": "Arial", "bold": True}}


def py_axis(name):
    return {"name": name, "num_format": "#,##0.00"}


def py_line_chart(Book, sheetname, datacount, IDcol, RMSEcol, VLOOcol, title, x_axis="", y_axis=""):
    chart = Book.add_chart({"type": "line"})
    for column, color in ((RMSEcol, "blue"), (VLOOcol, "red")):
        chart.add_series({"name": "=%s!%s" % (quote_sheetname(str(sheetname)), xl_rowcol_to_cell(0, column)),
                          "values": [sheetname, 1, column, datacount, column],
                          "categories": [sheetname, 1, IDcol, datacount, IDcol],
                          "line": {"width": 1, "color": color}, "marker": {"type": "square", "size": 2}})
    chart.set_title(py_title(title))
    if x_axis:
        chart.set_x_axis(py_axis(x_axis))
    if y_axis:
        chart.set_y_axis(py_axis(y_axis))
    return chart


def py_rows_line_chart(Book, sheetname, datarow, width, stddevvalues=[], title="", x_axis="", y_axis=""):
    chart = Book.add_chart({"type": "line"})
    chart.set_legend({"none": True})
    datarange = xl_range(datarow, 1, datarow, width + 1)
    dico = {"name": "", "values": "=%s!%s" % (quote_sheetname(str(sheetname)), datarange),
            "categories": [sheetname, 0, 1, 0, width + 1]}
    if len(stddevvalues) != 0:
        values = list(stddevvalues)
        dico["y_error_bars"] = {"type": "custom", "plus_values": values, "minus_values": values}
    chart.add_series(dico)
    if len(title) != 0:
        chart.set_title(py_title(title))
    if len(x_axis) != 0:
        chart.set_x_axis(py_axis(x_axis))
    if len(y_axis) != 0:
        chart.set_y_axis(py_axis(y_axis))
    return chart


def real_test(test, value, otherwise):
    try:
        return test(value)
    except Exception:
        return otherwise


def py_initiate(excelwriter, modeldic, gmCustomProperties, origin="", recap=False):
    book = excelwriter.book
    book.set_properties(rb.gmProperties)
    book.set_custom_property("IsZavorizovuriResult", True, "bool")
    if modeldic is not None:
        gmCustomProperties["Hidden neurons"] = (modeldic["hidden"], "number")
        gmCustomProperties["Parameter count"] = (modeldic["paramCount"], "number")
        if "config" in modeldic:
            gmCustomProperties["Configuration string"] = (modeldic["config"], "text")
        gmCustomProperties["Mark"] = (modeldic["mark"], "text")
        if "modelCount" in modeldic and modeldic["modelCount"] > 0:
            gmCustomProperties["Model count"] = (modeldic["modelCount"], "number")
        elif "Model count" in gmCustomProperties:
            gmCustomProperties.pop("Model count")
    if origin:
        utility = book.add_worksheet("Utilities")
        utility.set_zoom(150)
        utility.write_string(1, 1, "property")
        utility.write_string(1, 2, "value")
    for ind, (key, val) in enumerate(gmCustomProperties.items()):
        value, vtype = val
        if value is None:
            continue
        # Recorded as the file's property part can hold them: non-finite numbers and
        # sequences as their text.
        if vtype == "number" and not real_test(math.isfinite, value, True):
            book.set_custom_property(key, str(float(value)), "text")
        elif vtype == "text" and not isinstance(value, str):
            book.set_custom_property(key, str(value), vtype)
        else:
            book.set_custom_property(key, value, vtype)
        if not origin:
            continue
        utility.write_string(2 + ind, 1, key)
        if vtype == "text":
            if isinstance(value, str):
                utility.write_string(2 + ind, 2, value)
            else:
                for index, valloc in enumerate(value):
                    if isinstance(valloc, (int, float)):
                        utility.write_number(2 + ind, 2 + index, valloc)
                    elif isinstance(valloc, str):
                        utility.write_string(2 + ind, 2 + index, valloc)
                    else:
                        utility.write(2 + ind, 2 + index, valloc)
        elif vtype == "number":
            if np.isinf(value):
                utility.write_string(2 + ind, 2, "inf")
            elif real_test(math.isnan, value, False):
                utility.write_string(2 + ind, 2, "nan")
            else:
                utility.write_number(2 + ind, 2, value)
        else:
            utility.write(2 + ind, 2, value)
    if origin:
        utility.hide()
    return excelwriter


py.getBestTrainChart, py.getTestChart = py_best_train_chart, py_test_chart
py.new_line_chart, py.new_rows_line_chart, py.initiateExcelWriter = py_line_chart, py_rows_line_chart, py_initiate


def py_outputmarker(filename, indirect=False):
    if indirect:
        return filename
    return "<container>%s" % filename


def py_file_info(filename, gmProperties, gmCustomProperties):
    lines = ["%s: %s" % (k, v) for k, v in gmProperties.items()] + [""]
    lines += ["%s: %s" % (k, v[0]) for k, v in gmCustomProperties.items()]
    text = "\n".join(lines)
    if filename:
        with open(filename, "w") as f:
            f.write(text)
    return text


py.outputmarker, py.createFileInfo = py_outputmarker, py_file_info


def ratio(name, compiled, python, number=20000):
    c = min(timeit.repeat(compiled, number=number, repeat=5))
    p = min(timeit.repeat(python, number=number, repeat=5))
    print("%s: %.2f" % (name, c / p))


options = types.SimpleNamespace(
    source="data.csv", datarange="A1:C10", datafields=["x"], test="", testrange="A1:C5", testfields=["x"],
    epochs=100, initcount=20, inputcount=2, seed=7, initstddev=0.5, leveragethreshold=math.inf, maxrec=3,
    multimaxrec=[3, 5], roundthreshold=1e-6, orderfield="PRESS", caller="script", actionlist=["train"])
book = Book()
custom = rb.getCustomDict(options)

ratio("getCustomDict", lambda: rb.getCustomDict(options), lambda: py.getCustomDict(options))
ratio("getLevFormat", lambda: rb.getLevFormat(book), lambda: py.getLevFormat(book))
args = (book, ["a", "b"], "S", 10, 1, [2, 3], None, "t", "x", "y", ["blue", "red"], ["circle", "x"])
ratio("new_scatter_chart", lambda: rb.new_scatter_chart(*args), lambda: py.new_scatter_chart(*args))
ratio("createFileInfo (text only)", lambda: rb.createFileInfo("", rb.gmProperties, custom),
      lambda: py.createFileInfo("", rb.gmProperties, custom))
train_args = (book, 1, 2, 10, "Density", 3, "g/l", "Train data", "(2)")
ratio("getBestTrainChart", lambda: rb.getBestTrainChart(*train_args, titleprefix="VLOO"),
      lambda: py.getBestTrainChart(*train_args, titleprefix="VLOO"))
test_args = (book, 1, [2, 3], ["a", "b"], ["blue", "red"], ["circle", "triangle"], "Density", "", "Test", 10, "")
ratio("getTestChart", lambda: rb.getTestChart(*test_args), lambda: py.getTestChart(*test_args))
ratio("new_line_chart", lambda: rb.new_line_chart(book, "Result sheet", 10, 0, 1, 2, "Trainings", "id", "score"),
      lambda: py.new_line_chart(book, "Result sheet", 10, 0, 1, 2, "Trainings", "id", "score"))
deviations = [0.5, 0.25, 0.125]
ratio("new_rows_line_chart", lambda: rb.new_rows_line_chart(book, "Recap", 3, 2, deviations, "t", "x", "y"),
      lambda: py.new_rows_line_chart(book, "Recap", 3, 2, deviations, "t", "x", "y"))
writer = types.SimpleNamespace(book=book)
modeldic = {"hidden": 4, "paramCount": 21, "mark": "m1"}
ratio("initiateExcelWriter", lambda: rb.initiateExcelWriter(writer, modeldic, OrderedDict(custom), "out"),
      lambda: py.initiateExcelWriter(writer, modeldic, OrderedDict(custom), "out"), number=5000)
ratio("outputmarker", lambda: rb.outputmarker("/out"), lambda: py.outputmarker("/out"), number=200000)
ratio("outputmarker (keywords)", lambda: rb.outputmarker(filename="/out", indirect=True),
      lambda: py.outputmarker(filename="/out", indirect=True), number=200000)

with xlsxwriter.Workbook(os.path.join(tempfile.mkdtemp(), "bench.xlsx")) as real:
    ratio("getLevFormat (XlsxWriter)", lambda: rb.getLevFormat(real), lambda: py.getLevFormat(real), number=5000)
    ratio("new_scatter_chart (XlsxWriter)",
          lambda: rb.new_scatter_chart(real, ["a", "b"], "S", 10, 1, [2, 3], None, "t", "x", "y",
                                       ["blue", "red"], ["circle", "x"]),
          lambda: py.new_scatter_chart(real, ["a", "b"], "S", 10, 1, [2, 3], None, "t", "x", "y",
                                       ["blue", "red"], ["circle", "x"]), number=500)
    ratio("new_line_chart (XlsxWriter)",
          lambda: rb.new_line_chart(real, "Result sheet", 10, 0, 1, 2, "Trainings", "id", "score"),
          lambda: py.new_line_chart(real, "Result sheet", 10, 0, 1, 2, "Trainings", "id", "score"), number=500)
