"""ExcelMS.iterData end to end on both back-ends: laziness, title rows, column
selections, skipline, titlesfirst, the index base and errors."""
import itertools

import pytest


ROWS = [["name", "x", "y"]] + [["r%d" % i, float(i), float(i * 2)] for i in range(1, 110)]


@pytest.fixture(params=["xlsx", "xls"])
def source(request, excel_module, tmp_path, write_book):
    """The same 110 x 3 sheet (title row, then data) on either back-end."""
    path = write_book(tmp_path / ("rows." + request.param), {"Data": ROWS})
    cls = excel_module.Excel if request.param == "xlsx" else excel_module.ExcelXP
    return cls(path, load=True)


REF = "Data!$A$1:$C$110"


def test_generator_identity(source):
    rows = source.iterData(REF)
    assert rows.__name__ == "iterData"
    assert rows.__qualname__ == "ExcelMS.iterData"
    assert iter(rows) is rows


def test_title_row_detected_and_skipped(source):
    rows = list(source.iterData(REF))
    assert len(rows) == 109
    assert rows[0] == ["r1", 1.0, 2.0] and rows[-1] == ROWS[-1]


@pytest.mark.parametrize("datafmt, first", [
    ([0, 2], ["r1", 2.0]),
    ([2, 0, 2], [2.0, "r1", 2.0]),
    ([[0, 1], [2]], [["r1", 1.0], [2.0]]),
    ([], []),
    ("", []),
])
def test_column_selection(source, datafmt, first):
    rows = list(source.iterData(REF, datafmt))
    assert len(rows) == 109 and rows[0] == first


def test_titles_first_has_the_row_shape(source):
    rows = list(source.iterData(REF, [[0], [1, 2]], titlesfirst=True))
    assert rows[0] == [["name"], ["x", "y"]]
    assert rows[1] == [["r1"], [1.0, 2.0]]
    assert len(rows) == 110


@pytest.mark.parametrize("skipline, count, first", [
    (-1, 109, "r1"), (-7, 109, "r1"), (0, 110, "name"), (3, 107, "r3"), (110, 0, None), (500, 0, None),
    (2**63, 0, None), (10**20, 0, None),
])
def test_skipline(source, skipline, count, first):
    rows = list(source.iterData(REF, [0], skipline))
    assert len(rows) == count
    assert (rows[0][0] if rows else None) == first
    assert list(source.iterData(REF, [0], skipline, True))[1:] == rows


def test_rows_up_to_the_largest_row_number_end(source):
    cls = type(source)

    class Rows(cls):
        def getCell(self, sheet, row, col):
            return type("Cell", (), {"value": row})()

    src = Rows.__new__(Rows)
    src.__dict__.update(source.__dict__)
    last = 2**63 - 1 + src.offrow
    rows = src.iterData("Data!A1:A9223372036854775808", [0], 2**63 - 2)
    assert list(itertools.islice(rows, 3)) == [[last - 1], [last]]


def test_numeric_first_row_is_data(source):
    rows = list(source.iterData("Data!$B$2:$C$5", titlesfirst=True))
    assert rows == [[1.0, 2.0], [1.0, 2.0], [2.0, 4.0], [3.0, 6.0], [4.0, 8.0]]


def test_one_title_row_range_yields_nothing(source):
    assert list(source.iterData("Data!$A$1:$C$1")) == []
    assert list(source.iterData("Data!$A$1:$C$1", titlesfirst=True)) == [["name", "x", "y"]]


def test_defaults_come_from_the_source_when_asked(source):
    source.range = ""
    rows = source.iterData(unused=1)
    source.range = "Data!$A$1:$A$3"
    source.datafmt = [0, 0]
    assert list(rows) == [["r1", "r1"], ["r2", "r2"]]


def test_lazy_errors_at_first_request(source):
    rows = source.iterData()
    with pytest.raises(TypeError):
        next(rows)
    assert list(rows) == []
    bad = source.iterData("Data!A1")
    with pytest.raises(IndexError):
        next(bad)


def test_rows_are_new_lists(source):
    rows = source.iterData(REF, [0], 0)
    first = next(rows)
    first.append("changed")
    assert next(rows) == ["r1"]


def test_index_base_added_before_get_cell(excel_module, source):
    calls = []
    cls = type(source)

    class RecordingReads(cls):
        def getCell(self, sheet, row, col):
            calls.append((row, col))
            return cls.getCell(self, sheet, row, col)

    src = RecordingReads.__new__(RecordingReads)
    src.__dict__.update(source.__dict__)
    assert list(src.iterData(REF, [1], 0))[:1] == [["x"]]
    base = 1 if isinstance(source, excel_module.Excel) else 0
    assert calls[0] == (base, 1 + base)


def test_unselected_columns_still_read_for_title_detection(excel_module, tmp_path):
    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    src.worksheet["A1"] = "a"
    src.worksheet["B1"] = "b"
    src.offcol = 0  # column 0 is rejected by the library
    with pytest.raises(ValueError):
        next(src.iterData("A1:B3", [1]))
    assert list(src.iterData("A1:B3", [1], skipline=0)) == [["a"], [None], [None]]


def test_xlsx_title_test_uses_text_cells_not_numbers(excel_module, tmp_path):
    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    for row in (["a", "2"], [1, 2]):
        src.worksheet.append(row)
    assert list(src.iterData("A1:B2")) == [[1, 2]]


def test_generator_protocol(source):
    rows = source.iterData(REF, [0])
    with pytest.raises(TypeError):
        rows.send(1)
    assert rows.send(None) == ["r1"]
    rows.close()
    assert list(rows) == []
    # a StopIteration thrown in mid-iteration ends it as an error, as in a Python generator
    thrown = source.iterData(REF, [0])
    next(thrown)
    with pytest.raises(RuntimeError, match="^generator raised StopIteration$"):
        thrown.throw(StopIteration)
    assert list(thrown) == []


@pytest.fixture(params=["csv", "xlsx"])
def fresh_rows(request, excel_module, tmp_path, write_book):
    """Makes a new iteration over the same three rows of the text source or a workbook."""
    if request.param == "csv":
        path = tmp_path / "rows.csv"
        path.write_text("r1;1\nr2;2\nr3;3\n")
        return lambda: excel_module.ExcelCsv(str(path)).iterData(skipline=0)  # one reader per source
    src = excel_module.Excel(write_book(tmp_path / "rows.xlsx", {"Data": [["r1", 1], ["r2", 2], ["r3", 3]]}), load=True)
    return lambda: src.iterData("Data!A1:B3", skipline=0)


def python_generator(items):
    for item in items:
        yield item


def refused_throw(rows, receiver, args):
    """The first row, the text of the TypeError that receiver.throw(*args) raises after it,
    and the rows that still come."""
    first = next(rows)
    with pytest.raises(TypeError) as refused:
        receiver(rows).throw(*args)
    return first, str(refused.value), list(rows)


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # CPython 3.12+ on a Python generator's 2 or 3 arguments
@pytest.mark.parametrize("args", [
    (3,),
    ("text", ValueError("value")),
    (ValueError("x"), 1),
    (StopIteration(), 1),  # refused before a StopIteration could end the rows
    (ValueError, None, 1),
    (3, 1, "text"),  # the traceback is looked at first
])
def test_a_throw_that_cannot_raise_leaves_the_rows_going_on(fresh_rows, args):
    expected = refused_throw(python_generator(list(fresh_rows())), lambda g: g, args)
    assert refused_throw(fresh_rows(), lambda rows: rows.gi_yieldfrom, args) == expected


def test_a_thrown_class_is_raised_as_into_a_python_generator(fresh_rows):
    rows = fresh_rows()
    next(rows)
    try:
        raise KeyError("handled")
    except KeyError as e:
        given = e.__traceback__
        with pytest.raises(ValueError, match="^thrown$") as raised:
            rows.gi_yieldfrom.throw(ValueError, "thrown", given)
    chain, tb = [], raised.value.__traceback__
    while tb:
        chain.append(tb)
        tb = tb.tb_next
    # the traceback given goes on; the error the caller handles is no context of it
    assert given in chain and raised.value.__context__ is None
    assert list(rows) == []


def test_advancing_the_iteration_from_inside_a_read_is_refused(excel_module, source):
    cls = type(source)

    class Reentrant(cls):
        def getCell(self, sheet, row, col):
            next(self.rows)
            return cls.getCell(self, sheet, row, col)

    src = Reentrant.__new__(Reentrant)
    src.__dict__.update(source.__dict__)
    src.rows = src.iterData(REF)
    with pytest.raises(ValueError, match="already executing"):
        next(src.rows)
    assert list(src.rows) == []


def test_iteration_kept_by_its_source_is_collected(excel_module, tmp_path):
    import gc
    import weakref

    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    src.worksheet["A1"] = 1
    src.rows = src.iterData("A1:A2", skipline=0)
    assert next(src.rows) == [1]
    ref = weakref.ref(src)
    del src
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("last", ["99999999999999999999", "9223372036854775809"])
def test_rows_beyond_any_machine_number_are_read_like_others(source, last):
    rows = source.iterData("Data!A1:C" + last, skipline=0)
    assert list(itertools.islice(rows, len(ROWS))) == ROWS
    shape = source.iterData("Data!A1:C" + last, [1], titlesfirst=True)
    assert list(itertools.islice(shape, 3)) == [["x"], [1.0], [2.0]]


def counted_source(source, **members):
    """The source as an instance of a subclass with `members`."""
    cls = type("Counted", (type(source),), members)
    src = cls.__new__(cls)
    src.__dict__.update(source.__dict__)
    return src


def test_every_cell_looks_the_source_up_anew(source):
    """getCell, offrow and offcol are asked for every cell, also when getCell is the
    back-end's own and the index base comes from a property or a lookup hook."""
    seen = []
    base = source.offrow

    def offrow(self):
        seen.append("offrow")
        return base

    def __getattribute__(self, name):
        if name in ("getCell", "offcol"):
            seen.append(name)
        return object.__getattribute__(self, name)

    for members in ({"offrow": property(offrow)}, {"__getattribute__": __getattribute__}):
        seen.clear()
        src = counted_source(source, **members)
        rows = list(src.iterData("Data!A1:C4", skipline=0))
        assert rows == ROWS[:4]
        name = "offrow" if "offrow" in members else "getCell"
        assert seen.count(name) == 12, members


def test_a_source_attribute_changed_between_rows_is_used(source):
    rows = source.iterData("Data!A1:B3", skipline=0)
    assert next(rows) == ["name", "x"]
    source.offcol += 1
    assert next(rows) == [1.0, 2.0]  # one column to the right
    source.offcol -= 1
    assert next(rows) == ["r2", 2.0]


def test_xls_rows_read_every_kind_of_value(excel_module, tmp_path):
    import datetime
    import xlrd
    import xlwt

    wb = xlwt.Workbook()
    ws = wb.add_sheet("Kinds")
    values = ["text", 1.5, True, datetime.datetime(2020, 1, 2), None, xlwt.Formula("1/0")]
    style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    for c, value in enumerate(values):
        ws.write(0, c, value, style if isinstance(value, datetime.datetime) else xlwt.Style.default_style)
    ws.write(1, 7, "beyond")  # a longer second row
    path = str(tmp_path / "kinds.xls")
    wb.save(path)
    for formatting_info in (False, True):
        src = excel_module.ExcelXP(path, load=True)
        src.workbook = xlrd.open_workbook(path, formatting_info=formatting_info)
        sheet = src.workbook.sheet_by_index(0)
        expected = [[sheet.cell(r, c).value for c in range(8)] for r in range(2)]
        assert list(src.iterData("Kinds!A1:H2", skipline=0)) == expected
        with pytest.raises(IndexError):  # beyond the sheet's rows: the library's own error
            list(src.iterData("Kinds!A1:H3", skipline=0))


def stored_rows(ws, rows, cols):
    """The values a read of (rows x cols) must give: each position looked up in the
    sheet's cell table, an unstored one empty."""
    cells = ws._cells
    return [[cells[(r, c)].value if (r, c) in cells else None for c in cols] for r in rows]


def reordered(items):
    return sorted(items, key=lambda item: (item[0][1], item[0][0]))  # column by column


@pytest.mark.parametrize("arrange", [
    "as loaded", "reversed", "column by column", "with holes", "with a foreign key", "as a new table"])
@pytest.mark.parametrize("ref, datafmt, rows, cols", [
    ("Data!A1:C110", None, range(1, 111), [1, 2, 3]),
    ("Data!B5:C40", None, range(5, 41), [2, 3]),
    ("Data!A1:D120", None, range(1, 121), [1, 2, 3, 4]),  # beyond what is stored
    ("Data!A3:C30", [2, 0, 1], range(3, 31), [3, 1, 2]),
])
def test_xlsx_rows_are_the_stored_cells_in_any_table_order(excel_module, tmp_path, write_book, arrange, ref,
                                                           datafmt, rows, cols):
    src = excel_module.Excel(write_book(tmp_path / "rows.xlsx", {"Data": ROWS}), load=True)
    ws = src.workbook["Data"]
    items = list(ws._cells.items())
    if arrange == "reversed":
        items.reverse()
    elif arrange == "column by column":
        items = reordered(items)
    elif arrange == "with holes":
        items = [item for k, item in enumerate(items) if k % 7 != 3]
    elif arrange == "with a foreign key":
        items.insert(len(items) // 2, (("x", 1), ws.cell(row=1, column=1)))
    table = dict(items)
    if arrange == "as a new table":
        ws._cells = table
    else:
        ws._cells.clear()
        ws._cells.update(table)
    expected = stored_rows(ws, rows, cols)
    assert list(src.iterData(ref, datafmt, skipline=0)) == expected
    assert stored_rows(ws, rows, cols) == expected and len(ws._cells) == len(table)  # nothing added


def test_xlsx_table_changed_between_rows_is_read_as_it_is(excel_module, tmp_path, write_book):
    src = excel_module.Excel(write_book(tmp_path / "rows.xlsx", {"Data": ROWS}), load=True)
    ws = src.workbook["Data"]
    rows = src.iterData("Data!A1:C110", skipline=0)
    got = [next(rows) for _ in range(10)]
    ws.delete_rows(12, 3)  # moves every cell below up
    got += [next(rows) for _ in range(10)]
    assert got[10:] == stored_rows(ws, range(11, 21), [1, 2, 3])
    ws._cells = dict(reversed(list(ws._cells.items())))
    ws.cell(row=25, column=2, value="new")
    got += list(rows)
    assert got[:10] == ROWS[:10]
    expected = stored_rows(ws, range(11, 111), [1, 2, 3])
    assert got[20:] == expected[10:]
    assert got[24][1] == "new"
