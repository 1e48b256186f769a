import inspect

import numpy as np
import pytest


@pytest.mark.parametrize("text, expected", [
    ("A", 0), ("Z", 25), ("AA", 26), ("ZZ", 701), ("AAA", 702), ("ZZZ", 18277), ("ab", 27),
])
def test_column_index_from_string(excel_module, text, expected):
    assert excel_module.column_index_from_string(text) == expected


@pytest.mark.parametrize("text, fast, message", [
    ("", False, "Column string index can not be empty"),
    ("", True, "Column string index can not be empty"),
    ("ABCD", False, "Column string index can not be longer than 3 characters"),
    ("a1", False, "Column string must contain only characters A-Z: got A1"),
    ("ABCD1", False, "Column string must contain only characters A-Z: got ABCD1"),
    ("\u00e9", False, "Column string must contain only characters A-Z: got \u00c9"),
])
def test_column_index_from_string_errors(excel_module, text, fast, message):
    with pytest.raises(excel_module.ColumnStringIndexException) as info:
        excel_module.column_index_from_string(text, fast)
    assert info.value.args == (message,)


def test_column_index_fast_skips_the_letter_test(excel_module):
    # each character counts as its code point minus 65
    assert excel_module.column_index_from_string("1", fast=True) == ord("1") - 65
    with pytest.raises(AttributeError):
        excel_module.column_index_from_string(5)


@pytest.mark.parametrize("text, expected", [
    ("$A$1", (0, 0)), ("C110", (2, 109)), ("$C$110", (2, 109)), ("C$110", (2, 109)),
    ("$C110", (2, 109)), ("ZZZ1", (18277, 0)), ("A 1", (0, 0)), ("A1 ", (0, 0)),
    ("A+1", (0, 0)), ("B12345678901234567890", (1, 12345678901234567889)),
])
def test_cellindexes(excel_module, text, expected):
    assert excel_module.cellindexes(text) == expected


@pytest.mark.parametrize("text, message", [
    ("a1", "Column string index can not be empty"),
    ("AAAA1", "Column string index can not be longer than 3 characters"),
    ("A0", "row value should be >0 in A0"),
    ("$A$0", "row value should be >0 in A$0"),
    ("A-3", "row value should be >0 in A-3"),
    ("A", "no line indication in A"),
    ("$AB", "no line indication in AB"),
    ("", "no line indication in "),
    ("$", "no line indication in "),
])
def test_cellindexes_errors(excel_module, text, message):
    with pytest.raises(excel_module.ColumnStringIndexException) as info:
        excel_module.cellindexes(text)
    assert info.value.args == (message,)


@pytest.mark.parametrize("value, error", [
    ("A$", ValueError), ("A1B", ValueError), ("A1.5", ValueError), (5, TypeError), (None, TypeError),
])
def test_cellindexes_interpreter_errors(excel_module, value, error):
    with pytest.raises(error):
        excel_module.cellindexes(value)


@pytest.mark.parametrize("number, letters", [
    (1, "A"), (26, "Z"), (27, "AA"), (52, "AZ"), (702, "ZZ"), (703, "AAA"), (18278, "ZZZ"),
])
def test_get_column_letter(excel_module, number, letters):
    assert excel_module.get_column_letter(number) == letters


@pytest.mark.parametrize("number", [0, 18279, -1, 10 ** 30, 0.5])
def test_get_column_letter_out_of_bounds(excel_module, number):
    with pytest.raises(excel_module.ColumnStringIndexException) as info:
        excel_module.get_column_letter(number)
    assert info.value.args == ("Column index out of bounds: %s" % (number,),)


def test_column_round_trip(excel_module):
    for n in range(1, 18279):
        assert excel_module.column_index_from_string(excel_module.get_column_letter(n)) == n - 1


def test_numpy_integers_are_whole_numbers(excel_module):
    assert excel_module.get_column_letter(np.int64(28)) == "AB"
    assert excel_module.get_cell_str(np.int32(9), np.int64(27), True) == "$AB$10"


@pytest.mark.parametrize("args, expected", [
    ((0, 0), "A1"), ((109, 2), "C110"), ((0, 0, True), "$A$1"), ((9, 27, True), "$AB$10"),
    ((0, 18277), "ZZZ1"), ((-1, 0), "A0"),
])
def test_get_cell_str(excel_module, args, expected):
    assert excel_module.get_cell_str(*args) == expected


@pytest.mark.parametrize("col, shown", [(18278, 18279), (-1, 0)])
def test_get_cell_str_out_of_bounds(excel_module, col, shown):
    with pytest.raises(excel_module.ColumnStringIndexException) as info:
        excel_module.get_cell_str(0, col)
    assert info.value.args == ("Column index out of bounds: %d" % shown,)


@pytest.mark.parametrize("args, expected", [
    ((2, 1), "A1:B3"), ((0, 0), "A1:A1"), ((3, 2, 1, 1), "B2:D5"),
])
def test_get_range_str(excel_module, args, expected):
    assert excel_module.get_range_str(*args) == expected


@pytest.mark.parametrize("text, expected", [
    ("$A$1:$C$110", ((0, 0), (2, 109))), ("A1:B3", ((0, 0), (1, 2))),
    ("B2:A1", ((1, 1), (0, 0))), ("A1:B2:C3", ((0, 0), (1, 1))), ("A1 :B2", ((0, 0), (1, 1))),
])
def test_get_range_indexes(excel_module, text, expected):
    assert excel_module.get_range_indexes(text) == expected


@pytest.mark.parametrize("text, error, message", [
    ("A1:b2", "ColumnStringIndexException", "Column string index can not be empty"),
    ("A1: B2", "ColumnStringIndexException", "Column string index can not be empty"),
    ("A:B1", "ColumnStringIndexException", "no line indication in A"),
    # the first piece is converted before the missing second corner is reported
    ("a1", "ColumnStringIndexException", "Column string index can not be empty"),
])
def test_get_range_indexes_errors(excel_module, text, error, message):
    with pytest.raises(getattr(excel_module, error)) as info:
        excel_module.get_range_indexes(text)
    assert info.value.args == (message,)


def test_get_range_indexes_without_colon(excel_module):
    with pytest.raises(IndexError, match="two cell texts joined by ':'"):
        excel_module.get_range_indexes("A1")
    with pytest.raises(AttributeError):
        excel_module.get_range_indexes(("A1", "B2"))


@pytest.mark.parametrize("sizerow, sizecol", [(0, 0), (2, 1), (109, 2), (5, 700)])
def test_range_text_round_trip(excel_module, sizerow, sizecol):
    text = excel_module.get_range_str(sizerow, sizecol)
    assert excel_module.get_range_indexes(text) == ((0, 0), (sizecol, sizerow))


@pytest.mark.parametrize("call", [
    lambda module: module.get_cell_str(1),
    lambda module: module.get_cell_str(1, 2, 3, 4),
    lambda module: module.get_cell_str(1, row=2),
    lambda module: module.cellindexes(cell="A1"),
    lambda module: module.get_cell_str(None, 0),
    lambda module: module.get_range_str("1", 0),
])
def test_bad_arguments_raise_type_error(excel_module, call):
    with pytest.raises(TypeError):
        call(excel_module)


def test_keywords_and_signatures(excel_module):
    assert excel_module.get_cell_str(row=1, col=2, fixed=1) == "$C$2"
    assert excel_module.get_range_str(sizerow=1, sizecol=1, offsetcol=1) == "B1:C2"
    assert excel_module.column_index_from_string(column="b", fast=True) == 1
    assert str(inspect.signature(excel_module.get_range_str)) == \
        "(sizerow, sizecol, offsetrow=0, offsetcol=0)"
    assert excel_module.cellindexes.__doc__ == "retrieve a cell indices from an Excel cell string\n    "
    assert excel_module.get_range_indexes.__doc__.startswith("Retrieve topleft and bottomright")


def test_functions_call_each_other_through_the_module(excel_module, monkeypatch):
    seen = []

    def letters(n):
        seen.append(n)
        return "Q"

    monkeypatch.setattr(excel_module, "get_column_letter", letters)
    assert excel_module.get_cell_str(4, 0) == "Q5"
    assert excel_module.get_range_str(1, 1) == "Q1:Q2"
    assert seen == [1, 1, 2]


@pytest.mark.parametrize("name, doc", [
    ("CsvReadingError", "Error in reading csv file"),
    ("CellCoordinatesException", "Error for converting between numeric and A1-style cell references."),
    ("ColumnStringIndexException", "Error for bad column names in A1-style cell references."),
])
def test_exception_classes(excel_module, name, doc):
    cls = getattr(excel_module, name)
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ == doc
