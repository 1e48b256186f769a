"""Workbooks written by another spreadsheet program (data/make_lo_books.sh): data blocks,
global and sheet-local defined names, quoted sheet titles, dates, a cached formula result
and a merged cell, read through both back-ends."""
import datetime
from pathlib import Path

import pytest

DATA = Path(__file__).parent / "data"
TITLES = ["x", "y", "z"]
NUMBERS = [[1, 2.5, 3.5], [2, 4, 6], [3, -1, 2]]
MERGED = [[5, 6, 7], [8, 9, 10]]
FIELDS3 = ["field_0", "field_1", "field_2"]
DATES = {
    "xlsx": [[datetime.datetime(2020, 1, 31), 10], [datetime.datetime(2021, 6, 15), 20]],
    # xls keeps dates as serial day numbers
    "xls": [[43861.0, 10.0], [44362.0, 20.0]],
}
# the cell covered by the merge: None in xlsx, the empty text in xls (which also makes the
# row a title row for the row generator)
HEAD = {"xlsx": ["merged head", None, "c"], "xls": ["merged head", "", "c"]}


@pytest.fixture(params=["xlsx", "xls"])
def book(request, excel_module):
    kind = request.param
    cls = excel_module.Excel if kind == "xlsx" else excel_module.ExcelXP
    return kind, cls(str(DATA / ("lo_book." + kind)), load=True)


def test_data_ranges(book):
    kind, src = book
    found = src.get_data_ranges()
    if kind == "xlsx":
        sheets = src.worksheets
        assert found == [(repr(sheets[0]), "$A$1:$C$4"), (repr(sheets[1]), "$C$3:$D$5"),
                         (repr(sheets[2]), "$A$1:$C$3"), ""]
    else:
        # xls blocks always run from A1 to the sheet's extent
        assert found == [("Data", "$A$1:$C$4"), ("My Sheet", "$A$1:$D$5"),
                         ("O'Brien", "$A$1:$C$3"), ""]


def test_defined_names(book):
    kind, src = book
    names = ["glob", "locsp", "locap"]
    # the autofilter's hidden name: openpyxl drops it on load, xlrd lists it
    assert src.range_names() == (names if kind == "xlsx" else ["_FilterDatabase"] + names)
    assert all(src.get_named_range(n) is not None for n in names)
    assert src.get_named_range("GLOB") is None
    if kind == "xls":
        areas = [(sheet.name, idx) for sheet, idx in map(src.get_worksheet_normalized_ranges, names)]
        assert areas == [("Data", ((0, 0), (2, 3))), ("My Sheet", ((2, 2), (3, 4))),
                         ("O'Brien", ((0, 0), (2, 2)))]


@pytest.mark.parametrize("ref, fields, rows", [
    ("glob", (TITLES, 1, 4), {k: [TITLES] + NUMBERS for k in ("xlsx", "xls")}),
    ("Data!A1:C4", (TITLES, 1, 4), {k: [TITLES] + NUMBERS for k in ("xlsx", "xls")}),
    ("locsp", (["when", "val"], 1, 3), {k: [["when", "val"]] + DATES[k] for k in DATES}),
    (("My Sheet", "$C$3:$D$5"), (["when", "val"], 1, 3),
     {k: [["when", "val"]] + DATES[k] for k in DATES}),
    ("locap", (FIELDS3, 0, 3), {"xlsx": [HEAD["xlsx"], HEAD["xlsx"]] + MERGED,
                                "xls": [HEAD["xls"]] + MERGED}),
    ("'O''Brien'!$A$1:$C$3", (FIELDS3, 0, 3), {"xlsx": [HEAD["xlsx"], HEAD["xlsx"]] + MERGED,
                                               "xls": [HEAD["xls"]] + MERGED}),
])
def test_fields_and_rows(book, ref, fields, rows):
    kind, src = book
    assert src.get_field_list(ref, True) == fields
    assert src.get_field_list(ref) == fields[0]
    assert list(src.iterData(ref, titlesfirst=True)) == rows[kind]
    assert list(src.iterData(ref)) == rows[kind][1:]


def test_grouped_rows(book):
    _, src = book
    assert list(src.iterData("glob", [[2], [0, 1]], titlesfirst=True)) == [
        [["z"], ["x", "y"]], [[3.5], [1, 2.5]], [[6], [2, 4]], [[2], [3, -1]]]


def test_empty_sheet(book):
    kind, src = book
    assert src.get_data_ranges(3) == ""
    if kind == "xlsx":
        assert list(src.iterData("Empty!A1:B1")) == [[None, None]]
