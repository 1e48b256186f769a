import contextlib
import datetime
import io
import struct
import subprocess
import sys
from types import SimpleNamespace as Name

import pytest
import xlrd
import xlwt
from xlrd.formula import Operand, Ref3D


@pytest.fixture
def book(tmp_path):
    """An xlrd book of two sheets; the first holds A1:B2 with B2 a date and A2 empty."""
    wb = xlwt.Workbook()
    data = wb.add_sheet("data")
    data.write(0, 0, "t")
    data.write(0, 1, 2.5)
    data.write(1, 1, datetime.date(2020, 1, 2), xlwt.easyxf(num_format_str="yyyy-mm-dd"))
    wb.add_sheet("other sheet").write(0, 0, 1)
    wb.save(str(tmp_path / "names.xls"))
    return xlrd.open_workbook(str(tmp_path / "names.xls"))


@pytest.mark.parametrize("celltype, value, shown", [
    (xlrd.XL_CELL_ERROR, 0x07, "#DIV/0!"),
    (xlrd.XL_CELL_ERROR, 5, "<Unknown error code 0x05>"),
    (xlrd.XL_CELL_ERROR, 255, "<Unknown error code 0xff>"),
    (xlrd.XL_CELL_ERROR, 256, "<Unknown error code 0x100>"),
    (xlrd.XL_CELL_DATE, 43832.5, (2020, 1, 2, 12, 0, 0)),
    (xlrd.XL_CELL_DATE, -1.0, "XLDateNegative:-1.0"),
    (xlrd.XL_CELL_DATE, 1e10, "XLDateTooLarge:10000000000.0"),
])
def test_showable_cell_value(excel_module, celltype, value, shown):
    assert excel_module.showable_cell_value(celltype, value, 0) == shown


@pytest.mark.parametrize("celltype", [xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_TEXT, xlrd.XL_CELL_NUMBER, 99])
def test_showable_cell_value_passes_other_values_through(excel_module, celltype):
    value = ["any object"]
    assert excel_module.showable_cell_value(celltype, value, 0) is value


@pytest.mark.parametrize("celltype, value, error", [
    (xlrd.XL_CELL_ERROR, "x", TypeError),   # no hexadecimal form, even before the lookup
    (xlrd.XL_CELL_DATE, "x", TypeError),    # only xlrd's date errors are shown
])
def test_showable_cell_value_errors(excel_module, celltype, value, error):
    with pytest.raises(error):
        excel_module.showable_cell_value(celltype, value, 0)


@pytest.mark.parametrize("scope, text", [
    (0, "sheet #0 (\"'data'\")"),
    (1, "sheet #1 (\"'other sheet'\")"),
    (-1, "Global"),
    (-2, "Macro/VBA"),
    (2, "Unknown scope value ('2')"),
    (-3, "Unknown scope value ('-3')"),
    (99, "Unknown scope value ('99')"),
])
def test_scope_as_string(excel_module, book, scope, text):
    assert excel_module.scope_as_string(book, scope) == text


def test_scope_as_string_errors(excel_module, book):
    with pytest.raises(TypeError):
        excel_module.scope_as_string(book, "0")
    with pytest.raises(AttributeError):
        excel_module.scope_as_string(object(), 0)
    assert excel_module.scope_as_string(object(), -1) == "Global"


BLOCK = Ref3D((0, 1, 0, 3, 0, 3))          # data!A1:C3, larger than the sheet's 2 x 2 cells
BEYOND = Ref3D((1, 2, 5, 6, 0, 1))         # 'other sheet'!A6, outside that sheet
NAME_LINE = "\nName: 'block', scope: -1 (Global)"
RANGES = ["Range 0: (0, 1, 0, 3, 0, 3) ==> 'data!$A$1:$C$3'",
          "Range 1: (1, 2, 5, 6, 0, 1) ==> \"'other sheet'!$A$6\""]
CELLS = ["      (  0,  0) A1   : 't'",
         "      (  0,  1) B1   : 2.5",
         "      (  1,  0) A2   : ''",
         "      (  1,  1) B2   : (2020, 1, 2, 0, 0, 0)"]
SHEETS = ["   Sheet #0 (data)", "   Sheet #1 (other sheet)"]


@pytest.mark.parametrize("show_contents, lines", [
    (0, RANGES),
    (None, RANGES),
    (1, [RANGES[0], SHEETS[0], CELLS[0], CELLS[1], CELLS[3], RANGES[1], SHEETS[1]]),
    (True, [RANGES[0], SHEETS[0], CELLS[0], CELLS[1], CELLS[3], RANGES[1], SHEETS[1]]),
    (2, [RANGES[0], SHEETS[0]] + CELLS + [RANGES[1], SHEETS[1]]),
])
def test_show_name_object_references(excel_module, book, capsys, show_contents, lines):
    name = Name(name="block", scope=-1, result=Operand(xlrd.oREF, [BLOCK, BEYOND]))
    assert excel_module.show_name_object(book, name, show_contents) is None
    assert capsys.readouterr().out == "\n".join([NAME_LINE] + lines) + "\n"


@pytest.mark.parametrize("result, lines", [
    (None, []),
    (Operand(xlrd.oNUM, 1.5), []),
    # no sheet in the reference: its range line only, whatever show_contents asks
    (Operand(xlrd.oREF, [Ref3D((0, 0, 0, 1, 0, 1))]),
     ["Range 0: (0, 0, 0, 1, 0, 1) ==> \"data:'?internal; any sheet?'!$A$1\""]),
    # relative references never list cells
    (Operand(xlrd.oREL, [Ref3D((0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1))]),
     ["Range 0: (0, 1, 0, 1, 0, 1) ==> 'data!RC:RC'"]),
])
def test_show_name_object_other_results(excel_module, book, capsys, result, lines):
    name = Name(name="n\u00e9", scope=1, result=result)
    excel_module.show_name_object(book, name, 2)
    head = "\nName: 'n\\xe9', scope: 1 (sheet #1 (\"'other sheet'\"))"
    assert capsys.readouterr().out == "\n".join([head] + lines) + "\n"


def test_show_name_object_prints_to_the_current_stdout(excel_module, book, capsys):
    assert excel_module.show_name_object.__defaults__[0] == 0
    assert excel_module.show_name_object.__kwdefaults__ is None
    name = Name(name="g", scope=-2, result=None)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        excel_module.show_name_object(book, name, f=sys.stderr)
    assert out.getvalue() == "\nName: 'g', scope: -2 (Macro/VBA)\n"
    assert capsys.readouterr() == ("", "")


def test_show_name_object_default_stream_is_the_stdout_at_import(tmp_path):
    code = ("import sys, inspect\n"
            "stream = sys.stdout\n"
            "import corvane.velder.datareader._excel as e\n"
            "sys.stdout = None\n"
            "assert e.show_name_object.__defaults__ == (0, stream)\n"
            "assert inspect.signature(e.show_name_object).parameters['f'].default is stream\n")
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True)


def test_show_name_object_failure_keeps_lines_already_printed(excel_module, book, capsys):
    name = Name(name="bad", scope=-1, result=Operand(xlrd.oREF, [BLOCK, Ref3D((5, 6, 0, 1, 0, 1))]))
    with pytest.raises(IndexError):
        excel_module.show_name_object(book, name, 1)
    out = capsys.readouterr().out
    assert out.startswith("\nName: 'bad', scope: -1 (Global)\n" + RANGES[0] + "\n")
    assert out.endswith(CELLS[3] + "\n")


# --------------------------------------------------------------------------- a book with names

class NamedWorkbook(xlwt.Workbook):
    """An xlwt workbook that also writes defined names, which xlwt offers no call for:
    each becomes a NAME record after the links xlwt writes, its references compiled by
    xlwt as in a cell formula."""

    def __init__(self):
        super().__init__()
        self.names = []

    def define(self, name, references=(), scope=0, options=0, constant=None):
        """references: texts such as "data!$A$1:$C$3", more than one making a union;
        scope: 0 for a global name, else the sheet's position from 1; options: the
        record's flags (8 marks a macro)."""
        tokens = []
        for text in references:
            formula = xlwt.Formula(text)
            self.add_sheet_reference(formula)
            token = formula.rpn()[2:]
            # a name refers to its cells: the reference class, where a cell formula
            # takes their values
            tokens.append(bytes([token[0] & 0x9F | 0x20]) + token[1:])
        rpn = b"".join(tokens) + b"\x10" * (len(tokens) - 1)  # tList joins them
        if constant is not None:
            rpn = b"\x1f" + struct.pack("<d", constant)  # tNum
        encoded = name.encode("latin-1")
        self.names.append(struct.pack("<HBBHHH4BB", options, 0, len(encoded), len(rpn), 0, scope,
                                      0, 0, 0, 0, 0) + encoded + rpn)

    def _Workbook__all_links_rec(self):
        links = super()._Workbook__all_links_rec()
        return links + b"".join(struct.pack("<HH", 0x18, len(record)) + record for record in self.names)


@pytest.fixture
def named_book(tmp_path):
    """The sheets of `book` and one of assorted cells, with names of every kind xlrd
    tells apart: references global and local, a union, relative references, a constant,
    a macro, and a scope naming no sheet."""
    wb = NamedWorkbook()
    data = wb.add_sheet("data")
    data.write(0, 0, "t")
    data.write(0, 1, 2.5)
    data.write(1, 1, datetime.date(2020, 1, 2), xlwt.easyxf(num_format_str="yyyy-mm-dd"))
    wb.add_sheet("other sheet").write(0, 0, 1)
    cells = wb.add_sheet("cells")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for col, value in enumerate(["text", 3, True, datetime.datetime(2020, 1, 2, 12, 30)]):
        cells.write(0, col, value, date if col == 3 else xlwt.Style.default_style)
    for col, code in enumerate([0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A]):  # every error there is
        cells.row(1).set_cell_error(col, code)
    cells.write(2, 0, -1.0, date)   # before the first date
    cells.write(2, 1, 1e10, date)   # after the last one
    wb.define("block", ["data!$A$1:$C$3", "'other sheet'!$A$6"])
    wb.define("n\u00e9", ["'other sheet'!$A$1"], scope=2)
    wb.define("corner", ["data!$B$2"])
    wb.define("moving", ["data!A1:B2"])
    wb.define("half", ["cells!$A1"], scope=3)
    wb.define("rate", constant=1.5)
    wb.define("run", ["data!$A$1"], options=0x08)
    wb.define("lost", ["data!$A$1"], scope=9)
    wb.save(str(tmp_path / "named.xls"))
    return xlrd.open_workbook(str(tmp_path / "named.xls"))


def test_show_name_object_over_a_real_book(excel_module, named_book, stored, capsys):
    for show_contents in (0, 1, 2):
        print("show_contents=%d" % show_contents)
        for name in named_book.name_obj_list:
            excel_module.show_name_object(named_book, name, show_contents)
    stored.check(capsys.readouterr().out, "show_name_object.txt")


def test_scope_as_string_over_a_real_book(excel_module, named_book, stored):
    lines = ["%d: %s" % (scope, excel_module.scope_as_string(named_book, scope)) for scope in range(-3, 5)]
    lines += ["%s: %s" % (name.name, excel_module.scope_as_string(named_book, name.scope))
              for name in named_book.name_obj_list]
    stored.check("\n".join(lines) + "\n", "scope_as_string.txt")


def test_showable_cell_value_over_a_real_book(excel_module, named_book, stored):
    lines = []
    for sheet in named_book.sheets():
        for row in range(sheet.nrows):
            for col in range(sheet.ncols):
                cell = sheet.cell(row, col)
                shown = excel_module.showable_cell_value(cell.ctype, cell.value, named_book.datemode)
                lines.append("%s!%s type %d: %r" % (sheet.name, excel_module.get_cell_str(row, col),
                                                     cell.ctype, shown))
    stored.check("\n".join(lines) + "\n", "showable_cell_value.txt")
