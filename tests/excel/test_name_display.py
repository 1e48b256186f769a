import contextlib
import datetime
import io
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
