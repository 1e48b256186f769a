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

gc stress
---------
With CORVANE_GC_STRESS=1 the set-up and call of every test run under GcStress (below):
the Python code the modules call, and a gc callback around their calls, look for lists
and tuples that the C++ has made and not yet filled, and a test that shows one fails.
scripts/test-gc-stress runs so, as CI does, every test in tests/excel and tests/reportbook
(the readers, the writers and the reports: a new test there is stressed without being
listed) and those of the stress itself; any other test runs the same way:

    CORVANE_GC_STRESS=1 python -m pytest tests/excel/test_row_iteration.py
"""
import difflib
import gc
import os
import pathlib
import shutil
import sys
import traceback
from xml.etree.ElementTree import TreeBuilder

import openpyxl
import pytest
import xlwt
from openpyxl.utils.cell import coordinate_to_tuple

import corvane.selftest
import corvane.trainkit.reportbook
import corvane.velder.datareader._excel
import corvane.velder.datareader.fileprobe

REWRITE = os.environ.get("CORVANE_REWRITE_EXPECTED") == "1"
GC_STRESS = os.environ.get("CORVANE_GC_STRESS") == "1"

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


def saved_cells(path, sheet=0):
    """{A1 name: value} of every cell that holds a value, read back from the saved file."""
    ws = openpyxl.load_workbook(path).worksheets[sheet]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


@pytest.fixture(name="saved_cells")
def saved_cells_fixture():
    return saved_cells


def text_rows_in_python(excel_module, src):
    """The data rows of a text source over its first three columns, as a generator written
    in Python makes them: each field stripped, then floatEx looked up and called for it."""
    grouped = src.prepareIter(datafmt=[0, 1, 2])[2]
    for line in src.datareader:
        row = []
        for k in grouped:
            text = line[k].strip()
            try:
                row.append(excel_module.floatEx(text, True))
            except Exception:
                row.append(text)
        yield row


@pytest.fixture(name="text_rows_in_python")
def text_rows_in_python_fixture():
    return text_rows_in_python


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


# --------------------------------------------------------------------------- gc stress

MODULES = (corvane.velder.datareader._excel, corvane.trainkit.reportbook,
           corvane.velder.datareader.fileprobe)


class GcStress:
    """Looks for lists and tuples that the modules' C++ has made at full size and not yet
    filled, while Python code can see them.

    Until such a container is complete its empty slots are NULL pointers. Python code that
    runs in between (a method the C++ calls, or a gc callback at any allocation of a tracked
    object) reaches it through gc.get_objects() or gc.get_referrers(), and reading an empty
    slot crashes the interpreter. While switched on (start/stop):
      - a profile hook looks at every start of Python code right above a modules' call:
        overrides defined in tests, floatEx and the other stand-ins, properties, a column
        sequence's __iter__, a foreign key's __eq__, library code;
      - a gc callback looks at every collection of generation 0 or 1 that starts right above
        a modules' call, with the threshold lowered so that collections happen inside those
        calls (on CPython 3.11 and older at any allocation; from 3.12 only between
        bytecodes, that is, in the Python code the C++ calls).
    A look reads every slot of the lists (and tuples) among the young objects, generations
    0 and 1, where any container made since the last look is, through gc.get_referents(),
    which passes over an empty slot where an ordinary read would crash: a slot fewer than
    the length is a finding. Findings are kept with the stack they were seen above, and fail
    the test (see stressed()), so that one fault shows as one failing test with where it
    is, and the run goes on.

    Right above the modules' calls, and not everywhere: the interpreter fills containers
    slot by slot itself, while running Python code (tuple() over a generator, zip, *args
    over an iterator) or allocating (Py_BuildValue, its unmarshaller and compiler behind
    imports and behind the eval in collections.namedtuple and dataclasses). A look is made
    only where the innermost Python frame, the one beneath what starts, is
      - inside a call of one of the modules' functions (the profile hook sees these as
        builtin calls), or a frame of one of the modules' row generators (it does nothing
        but step the C++ iteration): the modules' C++ is certainly what runs above it, and
        lists and tuples are read;
      - a frame of test code or of the package's stand-ins, inside no builtin call: the
        modules' methods and native types are called from there with no profile event, but
        so are the interpreter's types (tuple(), zip()), so it is probably the modules' C++,
        and only lists are read: the interpreter's builders that run Python code make tuples.
    Inside any other builtin call (exec, compile, marshal.loads, sorted, dict.items, ...),
    in library, importlib and module-body frames and in its own, nothing is looked at.
    The one list the interpreter keeps with empty slots for good (see unfinished_containers()) is passed
    over wherever it is seen.
    """

    LISTS_AND_TUPLES = (list, tuple)
    LISTS = (list,)

    def __init__(self, threshold=10):
        self.threshold = threshold
        self.module_ids = frozenset(id(m) for m in MODULES)
        self.module_names = frozenset(m.__name__ for m in MODULES)
        # the tests and the installed package, whose Python files are the stand-ins
        self.own_folders = (str(pathlib.Path(__file__).parent) + os.sep,
                            os.path.dirname(corvane.selftest.__file__) + os.sep)
        # its own frames: nothing of the modules runs beneath them
        self.own_code = {getattr(f, "__func__", f).__code__ for f in vars(GcStress).values()
                         if callable(getattr(f, "__func__", f))}
        self.places = {}  # code object: whether it is a function of test or stand-in code
        self.c_calls = []  # (frame, builtin) of the builtin calls under way, innermost last
        self.findings = {}  # description: how often it was seen
        self.looks = {self.LISTS_AND_TUPLES: 0, self.LISTS: 0}
        self.busy = False
        self.saved = None

    def start(self):
        self.findings = {}
        self.c_calls = []
        self.saved = sys.getprofile(), gc.get_threshold()
        gc.callbacks.append(self.collecting)
        gc.set_threshold(self.threshold, *self.saved[1][1:])
        sys.setprofile(self.profile)

    def stop(self):
        """Switches off; returns the findings since start()."""
        sys.setprofile(self.saved[0])
        gc.set_threshold(*self.saved[1])
        gc.callbacks.remove(self.collecting)
        self.c_calls = []
        return self.findings

    def is_ours(self, builtin):
        owner = getattr(builtin, "__self__", None)
        return id(owner) in self.module_ids or type(owner).__module__ in self.module_names

    def kinds_above(self, frame):
        """The container types to look at when Python code starts, or a collection starts,
        right above `frame` (the innermost Python frame); () for no look."""
        if frame is None:
            return ()
        calls = self.c_calls
        if calls and calls[-1][0] is frame:
            return self.LISTS_AND_TUPLES if self.is_ours(calls[-1][1]) else ()
        code = frame.f_code
        if code.co_filename == "<generator>":
            return self.LISTS_AND_TUPLES if frame.f_globals.get("__name__") in self.module_names else ()
        own = self.places.get(code)
        if own is None:
            # a module body (a stand-in imported late) runs inside the import system
            own = code.co_filename.startswith(self.own_folders) and code.co_name != "<module>"
            self.places[code] = own
        return self.LISTS if own and code not in self.own_code else ()

    def profile(self, frame, event, arg):
        if event == "call":
            if not self.busy and frame.f_code not in self.own_code:
                beneath = frame.f_back
                kinds = self.kinds_above(beneath)
                if kinds:
                    self.busy = True  # a collection inside the look is not looked at
                    try:
                        self.look(kinds, beneath, frame)
                    finally:
                        self.busy = False
        elif event == "c_call":
            self.c_calls.append((frame, arg))
        elif event == "c_return" or event == "c_exception":
            if self.c_calls and self.c_calls[-1][0] is frame:
                self.c_calls.pop()
        elif event == "return":
            while self.c_calls and self.c_calls[-1][0] is frame:
                self.c_calls.pop()

    def collecting(self, phase, info):
        if phase != "start" or info["generation"] > 1 or self.busy:
            return
        # the profile hook does not see its own calls, but it does see this callback's
        self.busy = True
        try:
            beneath = sys._getframe(1)
            kinds = self.kinds_above(beneath)
            if kinds:
                self.look(kinds, beneath, None)
        finally:
            self.busy = False

    def look(self, kinds, beneath, called):
        self.looks[kinds] += 1
        for obj in unfinished_containers(kinds, generations=(0, 1)):
            self.found(obj, beneath, called)

    def found(self, obj, beneath, called):
        what = "a %s of %d items with slots not set yet was visible to Python %s" % (
            type(obj).__name__, len(obj),
            "when %s() was called" % called.f_code.co_name if called else "at a collection")
        where = "".join(traceback.format_stack(beneath)[-3:])
        text = "%s, above:\n%s" % (what, where)
        self.findings[text] = self.findings.get(text, 0) + 1


STRESS = GcStress()


def unfinished_containers(kinds=(list, tuple), generations=None):
    """The containers of `kinds` that the collector tracks (in `generations`, else in all)
    with slots not set yet. Each slot is read through gc.get_referents(), which passes over
    an empty one where an ordinary read would crash: a slot fewer than the length is such a
    container. The one list the interpreter keeps with empty slots all its life is left
    out: xml.etree's C TreeBuilder keeps its element stack that way (openpyxl parses with
    it); its referrers are looked for only when one was seen at all, as that walks every
    object."""
    found = []
    for generation in generations or (None,):
        objects = gc.get_objects() if generation is None else gc.get_objects(generation=generation)
        for obj in objects:
            if type(obj) in kinds and len(gc.get_referents(obj)) != len(obj) and \
                    not any(type(holder) is TreeBuilder for holder in gc.get_referrers(obj)):
                found.append(obj)
    return found


def stressed():
    """Runs one phase of a test (a hook wrapper's body) under the gc stress when
    CORVANE_GC_STRESS=1; what it finds fails the test."""
    if not GC_STRESS:
        return (yield)
    STRESS.start()
    try:
        return (yield)
    finally:
        findings = STRESS.stop()
        if findings:
            pytest.fail("gc stress: a container half-built by C++ was visible to Python code:\n\n" +
                        "\n".join("%s(seen %d times)\n" % (text, n) for text, n in findings.items()),
                        pytrace=False)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_setup(item):
    return (yield from stressed())


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    return (yield from stressed())


def pytest_terminal_summary(terminalreporter):
    if GC_STRESS:
        terminalreporter.write_line(
            "gc stress: %d looks with the modules' C++ certainly beneath, %d probably" %
            (STRESS.looks[GcStress.LISTS_AND_TUPLES], STRESS.looks[GcStress.LISTS]))


@pytest.fixture(name="unfinished_containers")
def unfinished_containers_fixture():
    return unfinished_containers


@pytest.fixture
def gc_stress():
    """A GcStress of the test's own, switched off. The run's own (CORVANE_GC_STRESS=1) looks
    at nothing meanwhile, so that what the test makes on purpose is not taken for a fault."""
    held, STRESS.busy = STRESS.busy, True
    try:
        yield GcStress()
    finally:
        STRESS.busy = held
