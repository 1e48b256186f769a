"""Files written by another spreadsheet program (tests/excel/data/make_lo_books.sh): their
type and their description."""
from pathlib import Path

import pytest

import corvane.velder.datareader.fileprobe as fp

DATA = Path(__file__).parent.parent / "excel" / "data"
TITLES = ["x", "y", "z"]


@pytest.mark.parametrize("name, expected", [
    ("lo_book.csv", ("csv", 3, True, TITLES)),
    ("lo_book.txt", ("txt", 3, True, TITLES)),
    ("lo_book.xlsx", ("xlsx", (("Data", "$A$1:$C$4"), 3, True, TITLES),
                      (("My Sheet", "$C$3:$D$5"), 2, True, ["when", "val"]),
                      (("O'Brien", "$A$1:$C$3"), 3, False, ["field_0", "field_1", "field_2"]))),
    ("lo_book.xls", ("xls", (("Data", "$A$1:$C$4"), 3, True, TITLES),
                     (("My Sheet", "$A$1:$D$5"), 5, False,
                      ["field_0", "field_1", "field_2", "field_3"]),
                     (("O'Brien", "$A$1:$C$3"), 3, False, ["field_0", "field_1", "field_2"]))),
])
def test_type_and_description(name, expected):
    path = str(DATA / name)
    assert fp.getfiletype(path) == expected[0]
    assert fp.inspectFile(path) == expected


@pytest.mark.parametrize("kind", ["xlsx", "xls"])
@pytest.mark.parametrize("name, expected", [
    ("glob", ("glob", 3, True, TITLES)),
    ("locsp", ("locsp", 2, True, ["when", "val"])),
])
def test_defined_name_description(kind, name, expected):
    assert fp.inspectFile(str(DATA / ("lo_book." + kind)), kind, name) == expected
