"""What the row reads take from inside openpyxl and xlrd, stated of the installed
releases. A release that changes one of these fails here; the module then reads such
sheets through the libraries' public calls, correct but slower, until the reads are
brought up to date."""
import ctypes
import inspect

import openpyxl
import xlrd
import xlrd.sheet
from openpyxl.cell.cell import Cell
from openpyxl.worksheet.worksheet import Worksheet


def test_openpyxl_cell_reads_its_value_slot():
    assert isinstance(Cell.__dict__["value"], property)
    assert type(Cell.__dict__["_value"]).__name__ == "member_descriptor"
    cell = Cell(None, row=1, column=1)
    Cell.__dict__["_value"].__set__(cell, "stored")
    assert cell.value == "stored"


def test_openpyxl_worksheet_finds_cells_in_its_table(tmp_path):
    for name in ("cell", "_get_cell"):
        assert inspect.isfunction(Worksheet.__dict__[name]), name
    assert not any("_cells" in vars(cls) for cls in Worksheet.__mro__)
    wb = openpyxl.Workbook()
    ws = wb.active
    for coord in ("B3", "A1", "C1", "A2"):
        ws[coord] = coord
    wb.save(tmp_path / "order.xlsx")
    loaded = openpyxl.load_workbook(tmp_path / "order.xlsx")["Sheet"]
    table = vars(loaded)["_cells"]
    assert type(table) is dict
    # a loaded sheet stores its cells row by row, left to right
    assert list(table) == sorted(table) == [(1, 1), (1, 3), (2, 1), (3, 2)]
    assert loaded.cell(row=3, column=2) is table[(3, 2)]
    # an unstored position reads as an empty cell
    assert loaded.cell(row=5, column=5).value is None


def test_xlrd_sheet_builds_its_cells_from_the_stored_values(tmp_path, write_book):
    path = write_book(tmp_path / "values.xls", {"Data": [["a", 1.5], [True, None]]})
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    assert inspect.isfunction(xlrd.sheet.Sheet.__dict__["cell"])
    assert xlrd.sheet.Sheet.cell.__globals__["Cell"] is xlrd.sheet.Cell
    assert type(xlrd.sheet.Cell.__dict__["value"]).__name__ == "member_descriptor"
    for name in ("formatting_info", "_cell_values", "_cell_types"):
        assert not any(name in vars(cls) for cls in type(sheet).__mro__), name
    assert vars(sheet)["formatting_info"] is False
    values = vars(sheet)["_cell_values"]
    assert type(values) is list and all(type(row) is list for row in values)
    assert [len(row) for row in values] == [len(row) for row in vars(sheet)["_cell_types"]]
    for r, row in enumerate(values):
        for c, value in enumerate(row):
            assert sheet.cell(r, c).value is value


def test_dict_positions_are_entries_in_insertion_order():
    """The table cursor bisects a cell table by the positions PyDict_Next takes: it relies
    on a position being the index of an entry in insertion order, removed entries being
    skipped, and any position being accepted. The interpreter documents none of that."""
    walk = ctypes.pythonapi.PyDict_Next
    walk.restype = ctypes.c_int
    walk.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.c_ssize_t), ctypes.POINTER(ctypes.c_void_p),
                     ctypes.POINTER(ctypes.c_void_p)]

    def entry_from(table, pos):
        """(key, position after) of the first entry at or after `pos`, or None."""
        after, key, value = ctypes.c_ssize_t(pos), ctypes.c_void_p(), ctypes.c_void_p()
        if not walk(table, ctypes.byref(after), ctypes.byref(key), ctypes.byref(value)):
            return None
        return key.value, after.value

    keys = [(r, c) for r in range(1, 40) for c in (1, 2, 5)]
    table = {key: None for key in keys}
    for pos, key in enumerate(keys):
        assert entry_from(table, pos) == (id(key), pos + 1)
    removed = keys.index((7, 2))
    del table[keys[removed]]
    assert entry_from(table, removed) == (id(keys[removed + 1]), removed + 2)
    assert entry_from(table, len(keys)) is None
    assert entry_from(table, 10 * len(keys)) is None
