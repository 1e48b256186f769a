import numpy as np
import openpyxl
import pytest


@pytest.fixture
def book(excel_module, tmp_path):
    """A new xlsx data source (no file yet), as a caller starts one to write results."""
    return excel_module.Excel(str(tmp_path / "out.xlsx"))


def cursor(x):
    return (x.currow, x.curcol, x.startcol)


# Each case: calls of write (args, kwargs), then the cells and the cursor afterwards.
WRITE_CASES = {
    "two single values at the cursor: the second replaces the first": (
        [((1,), {}), ((2,), {})], {"A1": 2}, (0, 0, 0)),
    "single value with newline moves down": (
        [((1,), {"newline": True}), ((2,), {})], {"A1": 1, "A2": 2}, (1, 0, 0)),
    "newline returns to the column where the call began": (
        [(([1, 2, 3],), {}), (([4, 5],), {"newline": True}), ((9,), {})],
        {"A1": 1, "B1": 2, "C1": 3, "D1": 4, "E1": 5, "D2": 9}, (1, 3, 3)),
    "row and col place the cursor": (
        [(("x",), {"row": 2, "col": 1})], {"B3": "x"}, (2, 1, 1)),
    "value at row 0 col 0": (
        [((7,), {"row": 0, "col": 0})], {"A1": 7}, (0, 0, 0)),
    "a text is one value": (
        [(("hello",), {})], {"A1": "hello"}, (0, 0, 0)),
    "a tuple is a sequence": (
        [(((1.5, 2.5),), {})], {"A1": 1.5, "B1": 2.5}, (0, 2, 0)),
    "labelled vectors, one row per pair": (
        [(([("a", np.array([1, 2, 3])), ("b", np.array([4, 5, 6]))],), {})],
        {"A1": "a", "B1": 1, "C1": 2, "D1": 3, "A2": "b", "B2": 4, "C2": 5, "D2": 6}, (2, 0, 0)),
    "labelled vectors with newline skip a row": (
        [(([("a", np.array([1])), ("b", np.array([2]))],), {"newline": True}), ((0,), {})],
        {"A1": "a", "B1": 1, "A2": "b", "B2": 2, "A4": 0}, (3, 0, 0)),
    "labelled vectors at the cursor": (
        [(([("a", np.array([1])), ("b", [2])],), {"row": 3, "col": 2})],
        {"C4": "a", "D4": 1, "C5": "b", "D5": 2}, (5, 2, 2)),
    "a later vector longer than the first loses its tail": (
        [(([("a", np.array([1, 2])), ("b", [3, 4, 5, 6])],), {})],
        {"A1": "a", "B1": 1, "C1": 2, "A2": "b", "B2": 3, "C2": 4, "D2": 5}, (2, 0, 0)),
}


@pytest.mark.parametrize("calls, cells, after", WRITE_CASES.values(), ids=list(WRITE_CASES))
def test_write_places_values_and_moves_cursor(book, calls, cells, after, saved_cells):
    for args, kwargs in calls:
        assert book.write(*args, **kwargs) is None
    assert cursor(book) == after
    assert book.ismodified is True
    book.save()
    assert saved_cells(book.filename) == cells


@pytest.mark.parametrize("triangle, cells", [
    (0, {"B2": 1, "C2": 2, "D2": 3, "B3": 4, "C3": 5, "D3": 6, "B4": 7, "C4": 8, "D4": 9}),
    (1, {"B2": 1, "B3": 4, "C3": 5, "B4": 7, "C4": 8, "D4": 9}),
    (True, {"B2": 1, "B3": 4, "C3": 5, "B4": 7, "C4": 8, "D4": 9}),
    (2, {"B3": 4, "B4": 7, "C4": 8}),
    (3, {"B4": 7}),
])
def test_array_block_and_triangles(book, triangle, cells, saved_cells):
    book.write(np.arange(1, 10).reshape(3, 3), row=1, col=1, triangle=triangle)
    assert cursor(book) == (4, 1, 1)
    book.save()
    assert saved_cells(book.filename) == cells


@pytest.mark.parametrize("shape", [(0, 3), (2, 0)])
def test_empty_array_writes_nothing_but_moves_down(book, shape, saved_cells):
    book.write(np.zeros(shape), newline=True)
    assert cursor(book) == (shape[0] + 1, 0, 0)
    book.save()
    assert saved_cells(book.filename) == {}


@pytest.mark.parametrize("source, error", [
    (np.arange(3), ValueError),                      # not two-dimensional
    (np.zeros((2, 2, 2)), ValueError),
    ([(), ("a", np.array([1]))], IndexError),        # first pair too short to test
    ([("a",), ("b", np.array([1]))], IndexError),
    ([("a", np.array([1])), ("b",)], IndexError),     # later pair without its vector
    ([("a", np.array([1])), ("b", 5)], TypeError),    # later vector not iterable
])
def test_write_errors_leave_cursor_where_the_call_placed_it(book, source, error):
    with pytest.raises(error):
        book.write(source, row=2, col=1)
    assert cursor(book) == (2, 1, 1)


@pytest.mark.parametrize("source", [
    object(),                                         # single value
    [1, object(), 3],                                 # sequence
    [("a", np.array([1]))],                           # one pair: a sequence holding a tuple
    [("a", [1, 2]), ("b", [3, 4])],                   # vectors that are not arrays: a sequence
    [("a", np.array([1])), ("b", [object()])],        # labelled vectors
    np.array([[1, object()]], dtype=object),          # array
])
def test_value_the_library_refuses_raises_and_cursor_stays(book, source):
    book.write(5, row=1, col=1)
    with pytest.raises(ValueError):
        book.write(source)
    assert cursor(book) == (1, 1, 1)


# write_row / write_col: calls, then cells and cursor; the cursor starts at (0, 0, 0).
ROWCOL_CASES = {
    "row continues a line": (
        [("write_row", ([1, 2, 3],), {}), ("write_row", ([4],), {})],
        {"A1": 1, "B1": 2, "C1": 3, "D1": 4}, (0, 4, 0)),
    "row with newline returns to startcol": (
        [("write", (0,), {"col": 2}), ("write_row", ([1, 2],), {"newline": True})],
        {"C1": 1, "D1": 2}, (1, 2, 2)),
    "newline counts by truth value": (
        [("write_row", ([1],), {"newline": "yes"}), ("write_row", ([2],), {"newline": 0}),
         ("write_row", ([3],), {"newline": ""})],
        {"A1": 1, "A2": 2, "B2": 3}, (1, 2, 0)),
    "column continues downwards": (
        [("write_col", ([1, 2, 3],), {}), ("write_col", ([4],), {})],
        {"A1": 1, "A2": 2, "A3": 3, "A4": 4}, (4, 0, 0)),
    "a numpy vector down a column": (
        [("write_col", (np.array([1.5, 2.5]),), {})], {"A1": 1.5, "A2": 2.5}, (2, 0, 0)),
    "empty sources": (
        [("write_row", ([],), {}), ("write_col", ((),), {})], {}, (0, 0, 0)),
    "empty row with newline still ends the line": (
        [("write_row", ([],), {"newline": True})], {}, (1, 0, 0)),
    "a text fills one cell per character": (
        [("write_row", ("abc",), {})], {"A1": "a", "B1": "b", "C1": "c"}, (0, 3, 0)),
    "None leaves the cell empty": (
        [("write_row", ([1, None, 3],), {})], {"A1": 1, "C1": 3}, (0, 3, 0)),
}


@pytest.mark.parametrize("calls, cells, after", ROWCOL_CASES.values(), ids=list(ROWCOL_CASES))
def test_row_and_column_writers(book, calls, cells, after, saved_cells):
    for name, args, kwargs in calls:
        assert getattr(book, name)(*args, **kwargs) is None
    assert cursor(book) == after
    assert book.ismodified is True
    book.save()
    assert saved_cells(book.filename) == cells


def test_none_overwrites_an_earlier_value(book, saved_cells):
    book.write_row([1, 2])
    book.write([None], col=1)
    book.save()
    assert saved_cells(book.filename) == {"A1": 1}


@pytest.mark.parametrize("writer", ["write_row", "write_col"])
def test_row_col_failures(book, writer, saved_cells):
    with pytest.raises(TypeError):
        getattr(book, writer)(5)                      # no length
    assert book.ismodified is True
    with pytest.raises(KeyError):
        getattr(book, writer)({0: "a", 2: "c"})       # no item at position 1
    with pytest.raises(ValueError):
        getattr(book, writer)([1, object()])          # the library refuses the value
    assert cursor(book) == (0, 0, 0)
    book.save()
    assert saved_cells(book.filename) == {"A1": 1}    # written before the failure


@pytest.mark.parametrize("title, expected", [
    ("t" * 31, "t" * 31),
    ("abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmn...stuvwxyz012345"),
    ("0123456789" * 4, "01234567890123...67890123456789"),
])
def test_add_worksheet_titles(book, title, expected):
    assert book.add_worksheet(title).title == expected


def test_add_worksheet_takes_over_the_new_workbooks_sheet_then_adds(book, saved_cells):
    book.write(1, row=4, col=3)
    first = book.add_worksheet("one")
    assert cursor(book) == (0, 0, 0)
    book.write("in one")
    book.write(2, row=2, col=2)
    second = book.add_worksheet("two")
    assert cursor(book) == (0, 0, 0)
    book.write("in two")
    assert first is not second and book.worksheet is second
    assert [ws.title for ws in book.workbook.worksheets] == ["one", "two"]
    book.save()
    assert saved_cells(book.filename, 0) == {"A1": "in one", "C3": 2, "D5": 1}
    assert saved_cells(book.filename, 1) == {"A1": "in two"}


def test_add_worksheet_with_a_number_fails_before_anything_changes(book):
    book.write(1, row=2, col=2)
    with pytest.raises(TypeError):
        book.add_worksheet(12)
    assert cursor(book) == (2, 2, 2) and book.defaultWorkSheet is True


def test_leaving_a_with_block_saves_what_was_written(excel_module, tmp_path):
    path = str(tmp_path / "with.xlsx")
    with excel_module.Excel(path) as x:
        x.add_worksheet("results")
        x.write(["id", "value"], newline=True)
        x.write_col([1, 2])
        raise KeyError("ends the block; the workbook is saved all the same")
    ws = openpyxl.load_workbook(path)["results"]
    assert [list(r) for r in ws.iter_rows(values_only=True)] == [["id", "value"], [1, None], [2, None]]


def test_writer_methods_bind_like_python_methods(excel_module, book, saved_cells):
    import inspect
    Excel = excel_module.Excel
    assert str(inspect.signature(Excel.write)) == \
        "(self, source, row=None, col=None, newline=False, triangle=0)"
    assert str(inspect.signature(Excel.write_row)) == "(self, source, newline=False)"
    assert str(inspect.signature(Excel.write_col)) == "(self, source)"
    assert str(inspect.signature(book.write_row)) == "(source, newline=False)"
    Excel.write(self=book, source="a", newline=True)
    Excel.write_row(book, source=[1, 2], newline=True)
    Excel.write_col(source=[3], self=book)
    assert cursor(book) == (3, 0, 0)
    with pytest.raises(TypeError, match=r"^Excel\.write\(\) missing 1 required positional argument: 'source'$"):
        book.write()
    with pytest.raises(TypeError, match=r"^Excel\.write_col\(\) got multiple values for argument 'self'$"):
        Excel.write_col(book, self=book)
    book.save()
    assert saved_cells(book.filename) == {"A1": "a", "A2": 1, "B2": 2, "A3": 3}


def test_write_hands_sequences_to_an_overriding_write_row(excel_module, tmp_path):
    class Rows(excel_module.Excel):
        def write_row(self, source, newline=False):
            self.handed = (source, newline)

    x = Rows(str(tmp_path / "out.xlsx"))
    x.write([1, 2], newline=1)
    assert x.handed == ([1, 2], 1)


WATCHED = {"worksheet", "currow", "curcol", "offrow", "offcol"}


# The cursor and the index base are read in the order the cell's numbers are written:
# the sheet, the row and its base, then the column and its base.
@pytest.mark.parametrize("call, reads", [
    (lambda x: x.write(5), ["curcol", "worksheet", "currow", "offrow", "curcol", "offcol"]),
    (lambda x: x.write_row([5]), ["worksheet", "currow", "offrow", "curcol", "offcol", "curcol"]),
    (lambda x: x.write_col([5]), ["worksheet", "currow", "offrow", "curcol", "offcol", "currow"]),
])
def test_writer_reads_the_cursor_in_order(excel_module, tmp_path, call, reads):
    seen = []

    class Spy(excel_module.Excel):
        def __getattribute__(self, name):
            if name in WATCHED:
                seen.append(name)
            return super().__getattribute__(name)

    x = Spy(str(tmp_path / "out.xlsx"))
    del seen[:]
    call(x)
    assert seen == reads
    assert x.worksheet["A1"].value == 5
