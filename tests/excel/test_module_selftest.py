import os
import subprocess
import sys

import pytest
import xlrd


def expected_lines(path):
    """What the self-test prints for a workbook without defined names whose first sheet
    is A1:C110: titles (or made-up names) and rows in the column order A, C, B."""
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    rows = [sheet.row_values(r, 0, 3) for r in range(110)]
    titled = all(isinstance(v, str) for v in rows[0])
    fields = rows[0] if titled else ["field_0", "field_1", "field_2"]
    data = rows[1:] if titled else rows
    return (["(0, 0)", "((0, 0), (2, 109))", "", str(fields)]
            + ["%d %s" % (i, [a, c, b]) for i, (a, b, c) in enumerate(data)])


def shipped_workbook(module):
    return os.path.join(os.path.dirname(module.__file__), "samples", "selftest.xls")


def test_shipped_workbook_has_titles_and_numbers(excel_module):
    sheet = xlrd.open_workbook(shipped_workbook(excel_module)).sheet_by_index(0)
    assert [sheet.cell_type(0, c) for c in range(3)] == [xlrd.XL_CELL_TEXT] * 3
    assert {sheet.cell_type(r, c) for r in range(1, 110) for c in range(3)} == {xlrd.XL_CELL_NUMBER}


def test_launcher_prints_the_self_test_first(excel_module, tmp_path):
    run = subprocess.run([sys.executable, "-m", "corvane.selftest"], cwd=tmp_path,
                         capture_output=True, text=True, check=True)
    expected = expected_lines(shipped_workbook(excel_module))
    assert len(expected) == 4 + 109
    assert run.stdout.splitlines()[:len(expected)] == expected


def test_self_test_prints_the_stored_output(excel_module, selftest_expected, capsys):
    excel_module._selftest()
    selftest_expected.check("excel", capsys.readouterr().out)


def test_import_prints_nothing(tmp_path):
    run = subprocess.run([sys.executable, "-c", "import corvane.velder.datareader._excel"],
                         cwd=tmp_path, capture_output=True, text=True, check=True)
    assert run.stdout == ""


@pytest.fixture
def numbers_only(tmp_path, write_book):
    rows = [[r * 10 + c for c in range(3)] for r in range(110)]
    return write_book(tmp_path / "numbers.xls", {"numbers": rows})


def test_self_test_without_titles_reads_every_row(excel_module, numbers_only, monkeypatch, capsys):
    real = excel_module.ExcelXP
    opened = []

    def on_other_workbook(filename, **kwargs):
        opened.append(filename)
        return real(numbers_only, **kwargs)

    monkeypatch.setattr(excel_module, "ExcelXP", on_other_workbook)
    excel_module._selftest()
    assert opened == [shipped_workbook(excel_module)]
    lines = capsys.readouterr().out.splitlines()
    assert lines == expected_lines(numbers_only)
    assert lines[4] == "0 [0.0, 2.0, 1.0]" and len(lines) == 4 + 110
