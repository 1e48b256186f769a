"""Toolkit calls against plain-Python equivalents of the same calls, on a recording-free
stand-in workbook so the library's own work does not hide the layer's cost.
Prints `name: ratio` (compiled time / Python time; below 1 is faster)."""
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


class Book:
    def add_format(self, props):
        return props

    def add_chart(self, options):
        return Chart()


class Chart:
    def add_series(self, options):
        pass

    set_legend = set_chartarea = set_title = set_x_axis = set_y_axis = set_style = add_series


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
