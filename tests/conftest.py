"""What every test folder shares.

The product is imported plainly, here and at the top of test files, so that a broken
build fails the run instead of skipping tests. Tests that want a module as a fixture take
`excel_module`, `reportbook_module` or `fileprobe_module`.
"""
import os

import openpyxl
import pytest
import xlwt
from openpyxl.utils.cell import coordinate_to_tuple

import corvane.trainkit.reportbook
import corvane.velder.datareader._excel
import corvane.velder.datareader.fileprobe

@pytest.fixture(scope="session")
def excel_module():
    return corvane.velder.datareader._excel


@pytest.fixture(scope="session")
def reportbook_module():
    return corvane.trainkit.reportbook


@pytest.fixture(scope="session")
def fileprobe_module():
    return corvane.velder.datareader.fileprobe


# --------------------------------------------------------------------------- files on disk

def held_open(path):
    """How many descriptors and memory mappings this process holds on the file."""
    target = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink("/proc/self/fd/" + fd) == target
        except OSError:
            pass
    with open("/proc/self/maps") as maps:
        count += sum(line.rstrip("\n").endswith(" " + target) for line in maps)
    return count


@pytest.fixture(name="held_open")
def held_open_fixture():
    return held_open


def write_book(path, sheets):
    """Writes a workbook with openpyxl (.xlsx) or xlwt (.xls); returns its name as text.

    sheets: {title: cells} in order, where cells is a list of rows written from A1, or
    {"B2": value, ...} for cells anywhere."""
    path = str(path)
    xlsx = path.endswith(".xlsx")
    wb = openpyxl.Workbook() if xlsx else xlwt.Workbook()
    if xlsx:
        wb.remove(wb.active)
    for title, cells in sheets.items():
        ws = wb.create_sheet(title) if xlsx else wb.add_sheet(title)
        if isinstance(cells, dict):
            places = ((coordinate_to_tuple(coord), value) for coord, value in cells.items())
        else:
            places = (((r + 1, c + 1), value) for r, row in enumerate(cells) for c, value in enumerate(row))
        for (row, col), value in places:
            if xlsx:
                ws.cell(row=row, column=col, value=value)
            else:
                ws.write(row - 1, col - 1, value)
    wb.save(path)
    return path


@pytest.fixture(name="write_book")
def write_book_fixture():
    return write_book
