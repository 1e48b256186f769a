"""What every test folder shares.

The product is imported plainly, here and at the top of test files, so that a broken
build fails the run instead of skipping tests. Tests that want a module as a fixture take
`excel_module`, `reportbook_module` or `fileprobe_module`.

Stored expected files
---------------------
Printed output and written XML parts are compared with files stored beside the tests, in
the `expected/` folder of the test file's own folder; the self-tests are compared with the
package's own `selftest_expected.txt`, the file the launcher checks its output with. When
a change of that output is intended, run the tests once with

    CORVANE_REWRITE_EXPECTED=1 python -m pytest tests

which writes the stored files instead of comparing them (the self-tests' parts go into
src/corvane/selftest_expected.txt, which the package installs: build again before the
next comparison); then read `git diff` before committing them.
"""
import difflib
import os
import pathlib
import shutil

import openpyxl
import pytest
import xlwt
from openpyxl.utils.cell import coordinate_to_tuple

import corvane.selftest
import corvane.trainkit.reportbook
import corvane.velder.datareader._excel
import corvane.velder.datareader.fileprobe

REWRITE = os.environ.get("CORVANE_REWRITE_EXPECTED") == "1"

# The self-test output as the source tree holds it: the one copy a rewrite changes.
SELFTEST_SOURCE = pathlib.Path(__file__).parent.parent / "src" / "corvane" / "selftest_expected.txt"


@pytest.fixture(scope="session")
def excel_module():
    return corvane.velder.datareader._excel


@pytest.fixture(scope="session")
def reportbook_module():
    return corvane.trainkit.reportbook


@pytest.fixture(scope="session")
def fileprobe_module():
    return corvane.velder.datareader.fileprobe


# --------------------------------------------------------------------------- stored files

def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def difference(got, expected, where):
    """A unified diff of the expected text against what was produced now; None if equal."""
    if got == expected:
        return None
    diff = difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                "expected " + where, "produced now")
    return "output differs from the stored %s:\n%s" % (where, "".join(diff))


def stored_difference(got, path):
    """Compares text with a stored file, or writes it there when rewriting."""
    if REWRITE:
        path.parent.mkdir(parents=True, exist_ok=True)
        write(path, got)
        return None
    if not path.exists():
        return "no stored file %s: run with CORVANE_REWRITE_EXPECTED=1 to write it" % path
    return difference(got, read(path), str(path))


def fail_on(*differences):
    found = [d for d in differences if d]
    if found:
        pytest.fail("\n".join(found), pytrace=False)


class Stored:
    """The stored expected files of one test folder."""

    def __init__(self, folder):
        self.folder = folder

    def check(self, got, name):
        """Compares text with the stored file `name`."""
        fail_on(stored_difference(got, self.folder / name))

    def check_parts(self, parts, case):
        """Compares {part name: text} of one written file with the files stored under
        `case`, which must be the same parts; every differing part is shown."""
        folder = self.folder / case
        if REWRITE:
            shutil.rmtree(folder, ignore_errors=True)
            kept = sorted(parts)
        else:
            kept = sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())
        listed = difference("".join(name + "\n" for name in sorted(parts)),
                            "".join(name + "\n" for name in kept), "list of parts in %s" % folder)
        fail_on(listed, *(stored_difference(text, folder / name) for name, text in sorted(parts.items())))


@pytest.fixture
def stored(request):
    """The stored expected files in expected/ beside the test file."""
    return Stored(request.path.parent / "expected")


def split_selftest(text):
    """The self-test output in its two parts: the fileprobe part starts at the first
    shipped sample it names (they are all called probe_sample.*)."""
    start = text.index("\nprobe_sample.") + 1
    return {"excel": text[:start], "fileprobe": text[start:]}


class SelftestExpected:
    """The expected self-test output, as installed with the package, by part."""

    def __init__(self):
        self.parts = split_selftest(read(corvane.selftest.EXPECTED))

    def check(self, part, got):
        """Compares what a module's self-test printed with its part of the file."""
        if not REWRITE:
            where = "%s self-test output in %s" % (part, corvane.selftest.EXPECTED)
            fail_on(difference(got, self.parts[part], where))
            return
        parts = split_selftest(read(SELFTEST_SOURCE))
        parts[part] = got
        write(SELFTEST_SOURCE, parts["excel"] + parts["fileprobe"])


@pytest.fixture(scope="session")
def selftest_expected():
    return SelftestExpected()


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
