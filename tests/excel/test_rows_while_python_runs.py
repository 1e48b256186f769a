"""Workbook and text rows read while Python code runs in the middle of a row: an
override, floatEx, a property, a column sequence, a foreign key's comparison, a
collection's callback, a library customised by its caller. The rows equal those of a
per-cell Python loop, and no list or tuple is ever seen part-made."""
import gc
import sys
import types

import pytest
import xlrd.sheet
from openpyxl.cell.cell import Cell
from openpyxl.worksheet.worksheet import Worksheet

ROWS = [["name", "x", "y"]] + [["r%d" % i, float(i), float(i * 2)] for i in range(1, 30)]
REF = "Data!A1:C12"


@pytest.fixture(params=["xlsx", "xls"])
def kind(request):
    return request.param


@pytest.fixture
def make_source(excel_module, tmp_path, write_book, kind):
    """make_source(cls=None, rows=ROWS): a new source over its own copy of the sheet, of
    the back-end's class or of `cls`, a subclass of it."""
    made = []

    def make(cls=None, rows=ROWS):
        path = write_book(tmp_path / ("rows%d.%s" % (len(made), kind)), {"Data": rows})
        base = excel_module.Excel if kind == "xlsx" else excel_module.ExcelXP
        made.append((cls or base)(path, load=True))
        return made[-1]

    return make


def sheet_of(src):
    return src.get_worksheet_normalized_range(REF)[0]


def per_cell_generator(excel_module, src, ref=REF, datafmt=None, skipline=0):
    """The rows as a Python loop of getCell(sheet, row + offrow, col + offcol).value makes
    them, every lookup made anew for each cell, in a generator written in Python."""
    _, fmt, grouped, ismulti = src.prepareIter(arange=ref, datafmt=datafmt)
    sheet, text = src.get_worksheet_normalized_range(ref)
    (c0, r0), (c1, r1) = excel_module.get_range_indexes(text)

    def value(r, j):
        # getattr: the interpreter's plain look-up at every call, as the module's own reads
        # make it (the attribute cache of a compiled `src.offrow` may skip comparing keys)
        return getattr(src, "getCell")(sheet, r + getattr(src, "offrow"), j + getattr(src, "offcol")).value

    for r in range(r0 + skipline, r1 + 1):
        if grouped is None:
            yield [value(r, j) for j in range(c0, c1 + 1)]
        elif ismulti:
            yield [[value(r, c0 + k) for k in group] for group in fmt]
        else:
            yield [value(r, c0 + k) for k in grouped]


def per_cell_rows(excel_module, src, ref=REF, datafmt=None, skipline=0):
    return list(per_cell_generator(excel_module, src, ref, datafmt, skipline))


# --------------------------------------------------------------------------- no part-made lists

@pytest.mark.parametrize("datafmt", [None, [2, 0], [[0, 1], [2]]])
def test_an_override_that_looks_through_every_list_sees_whole_rows(make_source, kind, datafmt,
                                                                    unfinished_containers):
    base = type(make_source())
    seen = []

    class Looking(base):
        def getCell(self, sheet, row, col):
            seen.extend(unfinished_containers())
            return super().getCell(sheet, row, col)

    src = make_source(Looking)
    expected = list(make_source().iterData("Data!A1:C4", datafmt, skipline=0))
    assert list(src.iterData("Data!A1:C4", datafmt, skipline=0)) == expected
    assert seen == []


def test_floatex_that_looks_through_every_list_sees_whole_rows(excel_module, tmp_path, monkeypatch,
                                                              unfinished_containers):
    path = tmp_path / "data.csv"
    path.write_text("a;b;c\n1;x;2.5\n3;y;4\n")
    original = excel_module.floatEx
    seen = []

    def looking(text, comma):
        seen.extend(unfinished_containers())
        return original(text, comma)

    monkeypatch.setattr(excel_module, "floatEx", looking)
    src = excel_module.ExcelCsv(str(path))
    assert list(src.iterData(skipline=1, titlesfirst=True)) == [
        ["a", "b", "c"], [1.0, "x", 2.5], [3.0, "y", 4.0]]
    assert seen == []


@pytest.fixture
def collections_look_at_young_lists(unfinished_containers):
    """A callback that looks for unfinished lists among the young objects at every young
    collection, switched on only around the reads (the interpreter's own compiler and its
    tuple() make containers slot by slot), with collections made frequent. Gives what it
    saw."""
    seen = []

    def look(phase, info):
        if phase == "start" and info["generation"] == 0:
            seen.extend(unfinished_containers(kinds=(list,), generations=(0,)))

    thresholds = gc.get_threshold()

    class Switch:
        def __enter__(self):
            gc.set_threshold(50, *thresholds[1:])
            gc.callbacks.append(look)
            return seen

        def __exit__(self, *exc):
            gc.callbacks.remove(look)
            gc.set_threshold(*thresholds)

    return Switch()


def test_a_collection_inside_a_text_read_sees_whole_rows(excel_module, tmp_path, collections_look_at_young_lists):
    path = tmp_path / "plain.csv"
    path.write_text("".join("%d;x%d;%d.5\n" % (i, i, i) for i in range(5000)))
    src = excel_module.ExcelCsv(str(path))
    with collections_look_at_young_lists as seen:
        rows = list(src.iterData())
    assert len(rows) == 5000 and rows[-1] == [4999.0, "x4999", 4999.5]
    assert seen == []


def test_a_collection_inside_a_workbook_read_sees_whole_rows(excel_module, make_source,
                                                              collections_look_at_young_lists):
    cells = {"A1": 1, "C3": 2.5, "A30": "end"}  # mostly unstored positions
    src = make_source(rows=cells)
    expected = per_cell_rows(excel_module, make_source(rows=cells), "Data!A1:C30")
    with collections_look_at_young_lists as seen:
        rows = list(src.iterData("Data!A1:C30", skipline=0))
    assert rows == expected
    assert seen == []


# --------------------------------------------------------------------------- numbers checked

@pytest.mark.parametrize("corners, error", [
    (((-2 ** 63, 0), (2 ** 63 - 1, 0)), OverflowError),  # a width no C++ number holds
    (((0, 0), (2 ** 40 - 1, 0)), MemoryError),            # more than any list can hold here
])
def test_a_row_too_wide_for_a_list_is_the_interpreters_error(excel_module, make_source, monkeypatch, corners,
                                                             error):
    src = make_source()
    src.offcol = 2 ** 63  # brings the first columns back onto the sheet
    monkeypatch.setattr(excel_module, "get_range_indexes", lambda text: corners)
    with pytest.raises(error):
        next(src.iterData(REF, skipline=0))


# --------------------------------------------------------------------------- code that changes a row

class ChangingOffsets:
    """Column offsets that are no list: iterating them the first time moves the source's
    columns one to the right after the first offset."""

    def __init__(self, src, offsets):
        self.src, self.offsets, self.changed = src, offsets, False

    def __iter__(self):
        for k, offset in enumerate(self.offsets):
            if k == 1 and not self.changed:
                self.changed = True
                self.change()
            yield offset

    def change(self):
        self.src.offcol += 1

    def __getitem__(self, k):  # prepareIter looks at the first item
        return self.offsets[k]

    def __len__(self):
        return len(self.offsets)


def replace_stores(src):
    """Puts new stores in the sheet, every value changed."""
    sheet = sheet_of(src)
    if isinstance(sheet, Worksheet):
        table = {}
        for (r, c), cell in sheet._cells.items():
            table[(r, c)] = Cell(sheet, row=r, column=c, value="new %s" % (cell.value,))
        sheet._cells = table
    else:
        sheet._cell_values = [["new %s" % (v,) for v in row] for row in sheet._cell_values]


class ReplacingOffsets(ChangingOffsets):
    """Column offsets whose first iteration gives the sheet new stores after the first one."""

    def change(self):
        replace_stores(self.src)


@pytest.mark.parametrize("offsets", [ChangingOffsets, ReplacingOffsets])
def test_a_column_sequence_that_changes_the_source_mid_row(excel_module, make_source, offsets):
    src, reference = make_source(), make_source()
    got = list(src.iterData(REF, offsets(src, [0, 1, 1]), skipline=0))
    assert got == per_cell_rows(excel_module, reference, datafmt=offsets(reference, [0, 1, 1]))
    assert got[0][1] != ROWS[0][1]  # the change took effect inside the first row


@pytest.mark.parametrize("kind", ["xlsx"])  # xls sheets store values, not cells
def test_a_cell_value_property_that_changes_the_source_mid_row(excel_module, make_source, kind):
    class Noisy(Cell):
        """Its value gives the sheet new stores, once."""
        __slots__ = ()

        @property
        def value(self):
            if not self.parent.replaced:
                self.parent.replaced = True
                replace_stores(self.parent.source)
            return "noisy"

    def prepare(src):
        ws = sheet_of(src)
        ws.source, ws.replaced = src, False
        ws._cells[(2, 2)] = Noisy(ws, row=2, column=2)
        return src

    src, reference = prepare(make_source()), prepare(make_source())
    got = list(src.iterData(REF, skipline=0))
    assert got == per_cell_rows(excel_module, reference)
    assert got[1][:2] == ["r1", "noisy"] and got[1][2].startswith("new ")


@pytest.mark.parametrize("kind", ["xlsx"])  # xls sheets keep no table of cells
def test_a_foreign_key_compared_mid_row_that_changes_the_index_base(excel_module, make_source, kind):
    class Foreign:
        """Compared with the key of the unstored position (3, 2) only: it moves the rows
        of the source one down, once."""

        def __init__(self, src):
            self.src, self.done = src, False

        def __hash__(self):
            return hash((3, 2))

        def __eq__(self, other):
            if not self.done:
                self.done = True
                self.src.offrow += 1
            return False

    def prepare(src):
        ws = sheet_of(src)
        del ws._cells[(3, 2)]
        ws._cells[Foreign(src)] = ws._cells[(1, 1)]
        return src

    src, reference = prepare(make_source()), prepare(make_source())
    got = list(src.iterData(REF, skipline=0))
    assert got == per_cell_rows(excel_module, reference)
    assert got[2] == ["r2", None, 6.0] and got[3] == ROWS[4]  # moved down in the middle of row 3


# --------------------------------------------------------------------------- customised libraries

def over_openpyxl_cell(self, row, column, value=None):
    return Cell(self, row=row, column=column, value="over %s" % (row * 100 + column))


def over_xlrd_cell(self, rowx, colx):
    return xlrd.sheet.Cell(1, "over %s" % (rowx * 100 + colx), None)


OVER_CELL = {"xlsx": over_openpyxl_cell, "xls": over_xlrd_cell}


class XlsValues(xlrd.sheet.Cell):
    __slots__ = ()
    value = property(lambda cell: "a value", lambda cell, value: None)


# Each customisation of the library, made by a caller: (sheet, kind, monkeypatch).
def a_subclass_with_its_own_cell(sheet, kind, monkeypatch):
    sheet.__class__ = type("Custom", (type(sheet),), {"cell": OVER_CELL[kind]})


def cell_replaced_on_the_class(sheet, kind, monkeypatch):
    monkeypatch.setattr(type(sheet), "cell", OVER_CELL[kind])


def a_value_property_of_its_own(sheet, kind, monkeypatch):
    if kind == "xlsx":
        monkeypatch.setattr(Cell, "value", property(lambda cell: "value of %s" % cell.coordinate))
    else:
        monkeypatch.setattr(xlrd.sheet, "Cell", XlsValues)


@pytest.mark.parametrize("customise", [a_subclass_with_its_own_cell, cell_replaced_on_the_class,
                                       a_value_property_of_its_own],
                         ids=["subclass", "replaced on the class", "value property"])
def test_rows_follow_a_library_customised_by_its_caller(excel_module, make_source, kind, monkeypatch, customise):
    src = make_source()
    customise(sheet_of(src), kind, monkeypatch)
    got = list(src.iterData(REF, skipline=0))
    assert got == per_cell_rows(excel_module, src)
    assert got[0][0] != "name"


# --------------------------------------------------------------------------- namespaces the checks read

class NamedLike:
    """A namespace key that is no str and hashes like `name`: compared with that name, it
    moves the rows of its source one down, once."""

    def __init__(self, name):
        self.name, self.src, self.done = name, None, False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if not self.done and self.src is not None:
            self.done = True
            self.move()
        return False

    def move(self):
        self.src.offrow += 1


class StrNamedLike(str):
    """The same as a str subclass whose comparison is written in Python."""

    def __new__(cls, name):
        key = super().__new__(cls, "~" + name)
        key.name, key.src, key.done = name, None, False
        return key

    __hash__ = NamedLike.__hash__
    __eq__ = NamedLike.__eq__
    move = NamedLike.move


class RebasingNamedLike(StrNamedLike):
    """A str subclass whose comparison gives the source's class other bases (its method
    order is made anew, the old one freed), then moves the rows one down. The new bases'
    getCell reads what the old one reads: when the bases change during a look-up of
    getCell on that class, the interpreter caches what the walk it had begun found, the
    old getCell, until another look-up takes its slot in the type cache, so which of the
    two a later call finds is the cache's doing."""

    def move(self):
        cls = type(self.src)
        base = cls.__bases__[0]
        cls.__bases__ = (type("Rebased", (base,), {
            "getCell": lambda src, sheet, row, col: base.getCell(src, sheet, row, col)}),)
        super().move()


class RaisingNamedLike(StrNamedLike):
    """A str subclass whose comparison raises."""

    def move(self):
        raise LookupError("compared")


KEYS = {"no str": NamedLike, "str subclass": StrNamedLike, "str subclass that rebases the class": RebasingNamedLike}
STORES = {"xlsx": "_cells", "xls": "_cell_values"}


def key_in(namespace):
    """Puts the key in the namespace `namespace(src)` gives, ahead of its name (which goes
    in again after it), so that looking the name up compares the key; gives what takes it
    out."""
    def place(src, key):
        found = namespace(src)
        value = found.pop(key.name, place)
        found[key] = None
        if value is not place:
            found[key.name] = value
        return lambda: found.pop(key)
    return place


def fresh_sheet(src):
    """The sheet's namespace, the sheet made of a subclass of its own, new for each source,
    that changes nothing: the library's code read anew, not as specialised for another
    sheet's layout (which would look the name up by position, comparing no key)."""
    sheet = sheet_of(src)
    sheet.__class__ = type("Fresh", (type(sheet),), {})
    return vars(sheet)


PLACES = {
    "sheet": key_in(fresh_sheet),
    "source": key_in(vars),
    "source class": lambda src, key: lambda: None,  # the class is made with the key
    "library module": key_in(lambda src: vars(xlrd.sheet)),
}


@pytest.mark.parametrize("key_kind", list(KEYS))
@pytest.mark.parametrize("kind, where, name", [
    (kind, where, name)
    for kind in ("xlsx", "xls")
    for where, name in [("sheet", "cell"), ("sheet", "stores"), ("source", "offrow"), ("source", "offcol"),
                        ("source", "getCell"), ("source class", "getCell")]
] + [("xlsx", "sheet", "_get_cell"), ("xls", "sheet", "formatting_info"), ("xls", "library module", "Cell")])
@pytest.mark.filterwarnings("ignore:non-string key:RuntimeWarning")  # CPython 3.13 on such a class
def test_a_key_that_is_no_exact_str_where_the_checks_look_leaves_rows_to_the_plain_read(
        excel_module, make_source, kind, where, name, key_kind):
    name = STORES[kind] if name == "stores" else name
    base = type(make_source())

    def read(per_cell):
        key = KEYS[key_kind](name)
        src = make_source(type("Keyed", (base,), {key: None} if where == "source class" else {}))
        take_out = PLACES[where](src, key)
        key.src = src  # only now: placing it may compare it with a name already there
        try:
            rows = per_cell_rows(excel_module, src) if per_cell else list(src.iterData(REF, skipline=0))
        finally:
            take_out()
        return rows, key.done  # done: the key was compared, and moved the rows

    got = read(per_cell=False)
    assert got == read(per_cell=True)
    assert got[1]


@pytest.mark.parametrize("kind, where, name", [
    ("xlsx", "sheet", "cell"), ("xlsx", "sheet", "_cells"), ("xls", "sheet", "_cell_values"),
    ("xlsx", "source", "offrow"), ("xls", "source", "getCell"), ("xls", "library module", "Cell")])
def test_a_key_put_in_between_rows_is_seen_from_the_next_row(excel_module, make_source, kind, where, name):
    def read(per_cell):
        key, src = StrNamedLike(name), make_source()
        rows = per_cell_generator(excel_module, src) if per_cell else src.iterData(REF, skipline=0)
        got = [next(rows), next(rows)]  # read with the namespaces as they were
        take_out = PLACES[where](src, key)
        key.src = src
        try:
            got.extend(rows)
        finally:
            take_out()
        return got, key.done

    got = read(per_cell=False)
    assert got == read(per_cell=True)
    assert got[1]


@pytest.mark.parametrize("where, name", [("source class", "getCell"), ("source", "offrow"), ("sheet", "cell")])
def test_a_key_whose_comparison_raises_ends_the_rows_with_its_error(excel_module, make_source, where, name):
    base = type(make_source())

    def read(per_cell):
        key = RaisingNamedLike(name)
        src = make_source(type("Keyed", (base,), {key: None} if where == "source class" else {}))
        take_out = PLACES[where](src, key)
        key.src = src
        got = []
        try:
            for row in per_cell_generator(excel_module, src) if per_cell else src.iterData(REF, skipline=0):
                got.append(row)
        except Exception as e:
            return got, type(e), str(e)
        finally:
            take_out()
        return got, None, None

    got = read(per_cell=False)
    assert got == read(per_cell=True)
    assert got[1] is not None


# --------------------------------------------------------------------------- a collection inside the check

def bare_copy(sheet):
    """A copy of the sheet holding only what its cells are read from, of a subclass of its
    own. Until someone asks for its namespace the interpreter keeps its few attributes
    inline (from CPython 3.11), so the rows' check makes it; the library's own sheets, with
    many more attributes, have theirs made as they are built."""
    copy = object.__new__(type("Bare", (type(sheet),), {}))
    if isinstance(sheet, Worksheet):
        copy._cells = sheet._cells
    else:
        copy.formatting_info, copy._cell_values, copy._cell_types = False, sheet._cell_values, sheet._cell_types
    return copy


def namespace_made(sheet):
    """Whether the namespace of a sheet is made, seen without making it: the collector then
    finds the namespace among what the sheet refers to instead of the attributes (except
    on 3.13, which may go on showing the attributes)."""
    return any(type(held) is dict and any(name in held for name in STORES.values())
               for held in gc.get_referents(sheet))


CELLS_300 = {"%s%d" % (col, row): "%s%d" % (col.lower(), row) for col in "ABC" for row in range(295, 310)}
CELLS_300_700 = dict(CELLS_300, **{"%s%d" % (col, row): "%s%d" % (col.lower(), row)
                                   for col in "ABC" for row in range(695, 710)})


# What a collection's callback does to the source while the rows' first check makes the
# sheet's namespace; each gives what undoes it.
def a_key_in_its_namespace(src):
    """A str subclass put in the source's namespace, ahead of offcol, whose comparison
    moves offrow."""
    key = StrNamedLike("offcol")
    key_in(vars)(src, key)
    key.src = src


def another_namespace(src):
    """The source given another namespace, where offrow is 700: the one it held before
    stays alive (the rows' check may hold it), its offrow 300."""
    src.__dict__ = dict(vars(src), offrow=700)


@pytest.mark.parametrize("change", [a_key_in_its_namespace, another_namespace])
def test_a_source_changed_while_the_check_makes_the_sheets_namespace_is_read_as_changed(excel_module, make_source,
                                                                                        monkeypatch, change):
    """The first row's check makes the sheet's namespace: an allocation, where CPython 3.11
    collects and runs the collector's callbacks. One changes the source: the rows are the
    per-cell loop's that meets the change from its first cell on. Where no collection
    comes inside the check, nothing changes, and the rows are the loop's without it."""
    base = type(make_source())
    corners = excel_module.get_range_indexes("A1:C3")

    class Bare(base):
        def get_worksheet_normalized_range(self, arange):
            return self.bare, base.get_worksheet_normalized_range(self, arange)[1]

    def read(per_cell, changed_in_the_check=False):
        src = make_source(Bare, rows=CELLS_300_700)
        src.bare = bare_copy(base.get_worksheet_normalized_range(src, REF)[0])
        src.offrow = int("300")  # an int of its own, freed once offrow is rebound
        vars(src)  # the source's namespace made: the check makes only the sheet's
        changed = []

        def make_the_change():
            change(src)
            changed.append(True)

        def collecting(phase, info):
            # inside the rows' own step (their generator the innermost frame), before the
            # sheet's namespace is there
            if phase == "start" and not changed and sys._getframe(1).f_code is rows.gi_code and \
                    not namespace_made(src.bare):
                make_the_change()

        spare_dicts, thresholds = [], gc.get_threshold()

        def last_code_before_the_first_check(text):
            if per_cell:
                if changed_in_the_check:
                    make_the_change()
            else:
                # The interpreter's spare dicts taken, making one is an allocation that the
                # collector counts (the dict of this frame's locals held too: a profiler,
                # the gc stress's, makes one, which would be spare again as the frame ends);
                # with the count far beyond the threshold, it collects at the next one.
                gc.set_threshold(0)
                spare_dicts.extend({} for _ in range(200))
                spare_dicts.append(sys._getframe().f_locals)
                gc.callbacks.append(collecting)
                gc.set_threshold(1)
            return corners

        monkeypatch.setattr(excel_module, "get_range_indexes", last_code_before_the_first_check)
        if per_cell:
            return per_cell_rows(excel_module, src, "Data!A1:C3")
        rows = src.iterData("Data!A1:C3", skipline=0)
        try:
            got = [next(rows)]
        finally:
            if collecting in gc.callbacks:
                gc.callbacks.remove(collecting)
            gc.set_threshold(*thresholds)
            spare_dicts.clear()
        got.extend(rows)
        return got, bool(changed)

    got, changed_in_the_check = read(per_cell=False)
    assert got == read(per_cell=True, changed_in_the_check=changed_in_the_check)
    # 3.11 is where a collection comes inside the check: without the change there, this
    # would test nothing
    assert changed_in_the_check or sys.version_info[:2] != (3, 11)


# --------------------------------------------------------------------------- StopIteration from code a row calls

class Trip:
    """Raises StopIteration, as next() of a spent iterator does, at its `at`-th call."""

    def __init__(self, at):
        self.at, self.calls = at, 0

    def __call__(self):
        self.calls += 1
        if self.calls == self.at:
            next(iter(()))


def python_rows(excel_module, src, text_rows_in_python):
    """The rows in a generator written in Python, making the calls the module's makes."""
    if isinstance(src, excel_module.ExcelCsv):
        yield from text_rows_in_python(excel_module, src)
    else:
        yield from per_cell_generator(excel_module, src)


def module_rows(excel_module, src):
    if isinstance(src, excel_module.ExcelCsv):
        return src.iterData(datafmt=[0, 1, 2], skipline=0)
    return src.iterData(REF, skipline=0)


def outcome(rows):
    """The rows given before an error, the error, its cause, and what the rows give after."""
    got = []
    try:
        for row in rows:
            got.append(row)
    except RuntimeError as e:
        return got, str(e), type(e.__cause__), list(rows)
    return got, None, None, None


class Field(str):
    """A field of a line whose strip() runs caller code."""
    trip = None

    def strip(self):
        Field.trip()
        return str.strip(self)


def plain_source(at):
    """A new source of the kind asked for: a text file's, or a workbook's."""
    if at.kind != "csv":
        return at.make_source()
    path = at.tmp_path / "rows.csv"
    path.write_text("".join("%s;%s;%s\n" % tuple(row) for row in ROWS[:12]))
    return at.excel_module.ExcelCsv(str(path))


# Each arrangement gives a new source whose rows call code that calls `trip`; `at` holds
# the kind of source, excel_module, make_source, tmp_path and monkeypatch.
def a_getcell_override(at, trip):
    class Tripping(type(at.make_source())):
        def getCell(self, sheet, row, col):
            trip()
            return super().getCell(sheet, row, col)

    return at.make_source(Tripping)


class TrippingXlsxCell(Cell):
    __slots__ = ()
    trip = None

    def tripping_value(self):
        TrippingXlsxCell.trip()
        return self._value

    value = property(tripping_value, Cell.value.fset)


def a_cell_value_property(at, trip):
    src = at.make_source()
    if at.kind == "xlsx":
        TrippingXlsxCell.trip = trip
        ws = sheet_of(src)
        for place, cell in list(ws._cells.items()):
            ws._cells[place] = TrippingXlsxCell(ws, row=cell.row, column=cell.column, value=cell.value)
    else:
        class Tripping(xlrd.sheet.Cell):
            __slots__ = ()
            value = property(lambda cell: trip(), lambda cell, value: None)

        at.monkeypatch.setattr(xlrd.sheet, "Cell", Tripping)
    return src


def a_replaced_prepare_iter(at, trip):
    src = plain_source(at)
    src.prepareIter = lambda *args, **kwargs: trip()
    return src


def a_replaced_get_range_indexes(at, trip):
    at.monkeypatch.setattr(at.excel_module, "get_range_indexes", lambda text: trip())
    return plain_source(at)


def a_field_method(at, trip):
    src = plain_source(at)
    Field.trip = trip
    src.datareader = [[Field(field) for field in line] for line in src.datareader]
    return src


# Each code a row calls: its arrangement, and the call of it that raises StopIteration.
STOPPING = {"getCell override": (a_getcell_override, 7), "value property": (a_cell_value_property, 7),
            "prepareIter": (a_replaced_prepare_iter, 1), "get_range_indexes": (a_replaced_get_range_indexes, 1),
            "field method": (a_field_method, 7)}


def stopping_source(excel_module, make_source, tmp_path, monkeypatch, kind, code):
    """A new source whose rows call `code`, which raises StopIteration at one of its calls."""
    arrange, at_call = STOPPING[code]
    at = types.SimpleNamespace(excel_module=excel_module, make_source=make_source, tmp_path=tmp_path,
                               monkeypatch=monkeypatch, kind=kind)
    return arrange(at, Trip(at_call))


@pytest.mark.parametrize("kind, code", [
    (kind, code)
    for kind in ("xlsx", "xls")
    for code in ("getCell override", "value property", "prepareIter", "get_range_indexes")
] + [("csv", "prepareIter"), ("csv", "field method")])
def test_a_stop_iteration_from_code_a_row_calls_is_an_error_as_in_a_python_generator(
        excel_module, make_source, tmp_path, monkeypatch, kind, code, text_rows_in_python):
    got = outcome(module_rows(excel_module, stopping_source(excel_module, make_source, tmp_path, monkeypatch,
                                                            kind, code)))
    expected = outcome(python_rows(excel_module, stopping_source(excel_module, make_source, tmp_path,
                                                                 monkeypatch, kind, code), text_rows_in_python))
    assert got == expected
    assert got[1:] == ("generator raised StopIteration", StopIteration, [])
