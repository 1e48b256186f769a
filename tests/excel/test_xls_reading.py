"""ExcelXP (xls, read only): construction states, lookups, defined names through a
duck-typed book, field lists, data ranges, area-bound normalisation (files it cannot
read: test_bad_files.py)."""
import openpyxl
import pytest
import xlrd


def block(rows, cols, titles=True):
    return [["t%d" % c if titles and r == 0 else float(r * 10 + c) for c in range(cols)]
            for r in range(rows)]


@pytest.fixture
def book(tmp_path, write_book):
    path = tmp_path / "book.xls"
    write_book(path, {"Data": block(110, 3), "Gap": {"C3": "x"}, "Empty": {}})
    return path


@pytest.fixture
def src(excel_module, book):
    return excel_module.ExcelXP(str(book), load=True)


# --- construction ---------------------------------------------------------------

def test_opened_book(excel_module, src, book):
    assert isinstance(src.workbook, xlrd.book.Book)
    assert src.defaultWorkSheet is False
    assert not hasattr(src, "worksheet")
    assert (src.offrow, src.offcol) == (0, 0)
    assert (src.currow, src.startcol, src.curcol, src.optimized_write) == (0, 0, 0, False)
    assert [s.name for s in src.worksheets] == ["Data", "Gap", "Empty"]
    assert src.save() is None


def test_not_opened(excel_module, book):
    lazy = excel_module.ExcelXP(str(book), headerOnly=True)
    assert not hasattr(lazy, "workbook")
    with pytest.raises(AttributeError):
        lazy.range_names()


@pytest.mark.parametrize("optimized_write, sheets", [(False, 1), (True, 2)])
def test_missing_file_starts_empty_openpyxl_workbook(excel_module, tmp_path, optimized_write, sheets):
    path = tmp_path / "none.xls"
    src = excel_module.ExcelXP(str(path), load=True, optimized_write=optimized_write)
    assert isinstance(src.workbook, openpyxl.Workbook)
    assert src.defaultWorkSheet is True
    assert src.worksheet is src.workbook.active
    assert len(src.worksheets) == sheets
    for lookup in (src.range_names, src.get_named_ranges, lambda: src.get_sheet_by_name("x"),
                   lambda: src.get_field_list("A1:B2"), src.get_data_ranges):
        with pytest.raises(AttributeError):
            lookup()
    with src:
        pass
    assert not path.exists()


def test_path_is_not_expanded(excel_module, tmp_path, monkeypatch, write_book):
    monkeypatch.setenv("HOME", str(tmp_path))
    write_book(tmp_path / "home.xls", {"H": {"A1": "x"}})
    src = excel_module.ExcelXP("~/home.xls", load=True)
    assert src.filename == "~/home.xls"
    assert isinstance(src.workbook, openpyxl.Workbook)


# --- lookups ----------------------------------------------------------------------

def test_sheet_lookup_and_cells(src):
    assert src.get_sheet_by_name("Gap").name == "Gap"
    assert src.get_sheet_by_name("gap") is None
    gap = src.get_sheet_by_name("Gap")
    assert src.getCell(gap, 0, 0).value == ""
    assert src.getCell(gap, 2, 2).value == "x"
    with pytest.raises(IndexError):
        src.getCell(gap, 5, 0)


class Token:
    def __init__(self, text):
        self.text = text


class NameObj:
    def __init__(self, name, formula, area=None):
        self.name = name
        self.formula = formula
        self.stack = [Token(formula)]
        self.area = area

    def area2d(self):
        return self.area


class Book:
    """What ExcelXP reads of an xlrd book with defined names (xlwt writes none)."""

    def __init__(self, real, names):
        self.real = real
        self.name_obj_list = names
        self.name_map = {}
        for nobj in names:
            self.name_map.setdefault(nobj.name.lower(), []).append(nobj)
        self._sheet_list = real._sheet_list

    def sheets(self):
        return self.real.sheets()

    def sheet_by_index(self, i):
        return self.real.sheet_by_index(i)


@pytest.fixture
def named(src):
    data = src.workbook.sheet_by_index(0)
    src.workbook = Book(src.workbook, [
        NameObj("Data", "Data!$A$1:$C$110", (data, 0, 110, 0, 3)),
        NameObj("Data", "Gap!$C$3:$C$3"),
        NameObj("LOW", "$A$1:$B$2"),
    ])
    return src


def test_defined_names(named):
    assert named.range_names() == ["Data", "Data", "LOW"]
    assert named.get_named_ranges() is named.get_named_ranges() is named.getranges()
    assert [n.formula for n in named.get_named_range("Data")] == ["Data!$A$1:$C$110", "Gap!$C$3:$C$3"]
    assert named.get_named_range("data") is None
    assert named.get_named_range("low") is None
    assert len(named.get_named_range("LOW")) == 1


def test_names_lookup_is_case_blind_once_matched(named):
    named.workbook.name_obj_list.append(NameObj("DATA", "Gap!$A$1:$A$1"))
    named.workbook.name_map["data"].append(named.workbook.name_obj_list[-1])
    assert len(named.get_named_range("DATA")) == 3


def test_normalized_ranges_with_area_bounds(named):
    data = named.workbook.sheet_by_index(0)
    gap = named.get_sheet_by_name("Gap")
    assert named.get_worksheet_normalized_ranges("") is None
    assert named.get_worksheet_normalized_ranges(None) is None
    assert named.get_worksheet_normalized_ranges("Data") == (data, ((0, 0), (2, 109)))
    assert named.get_worksheet_normalized_ranges("Gap!$A$1:$C$3!x") == (gap, "$A$1:$C$3")
    assert named.get_worksheet_normalized_ranges("'Gap'!$A$1:$C$3") == (None, "$A$1:$C$3")
    assert named.get_worksheet_normalized_ranges("Gap.$A$1") == (data, "Gap.$A$1")
    assert named.get_worksheet_normalized_ranges((gap, "$A$1:$C$3")) == (gap, ("$A$1:$C$3",))
    assert named.get_worksheet_normalized_ranges((gap, 0, 110, 0, 3)) == (gap, ((0, 0), (2, 109)))


# --- field lists -------------------------------------------------------------------

@pytest.mark.parametrize("reference, expected", [
    ("Data!$A$1:$C$110", (["t0", "t1", "t2"], 1, 110)),
    ("Missing!$A$1:$C$110", (["t0", "t1", "t2"], 1, 110)),
    ("Data!$A$2:$C$110", (["field_0", "field_1", "field_2"], 0, 109)),
    ("Gap!$A$3:$C$3", (["field_0", "field_1", "field_2"], 0, 1)),
    ("$B$1:$B$1", (["t1"], 1, 1)),
])
def test_field_list(src, reference, expected):
    assert src.get_field_list(reference, full=True) == expected
    assert src.get_field_list(range=reference) == expected[0]


def test_field_list_with_range_indexes(src):
    data = src.get_sheet_by_name("Data")
    assert src.get_field_list((data, ((0, 0), (2, 109))), True) == (["t0", "t1", "t2"], 1, 110)
    assert src.get_field_list((data, (0, 0), (2, 109)), True) == (["t0", "t1", "t2"], 1, 110)


@pytest.mark.parametrize("indexes, expected", [
    (((0, 0), (2, 1), (5, 5)), (["t0", "t1", "t2"], 1, 2)),
    (((1, 0, "x"), (2, 109, "y")), (["t1", "t2"], 1, 110)),
])
def test_field_list_reads_only_the_corners(src, indexes, expected):
    assert src.get_field_list((src.get_sheet_by_name("Data"), indexes), True) == expected


def test_field_list_errors(src):
    with pytest.raises(TypeError, match="'int' object is not subscriptable"):
        src.get_field_list((src.get_sheet_by_name("Data"), (0, 0)))
    with pytest.raises(TypeError):
        src.get_field_list("")
    with pytest.raises(UnboundLocalError, match="local variable 'indexes' referenced before assignment"):
        src.get_field_list((src.worksheets[0], [(0, 0), (2, 1)]))
    with pytest.raises(AttributeError):
        src.get_field_list(("Missing", "A1:B2"))


def test_defined_name_field_list(named):
    assert named.get_field_list("Data", full=True) == (["t0", "t1", "t2"], 1, 110)


# --- data ranges --------------------------------------------------------------------

def test_data_ranges(src):
    assert src.get_data_ranges() == [("Data", "$A$1:$C$110"), ("Gap", "$A$1:$C$3"), ""]
    assert src.get_data_ranges(-7) == src.get_data_ranges()
    assert src.get_data_ranges(1) == ("Gap", "$A$1:$C$3")
    assert src.get_auto_data_range(True) == src.get_auto_data_range(src.worksheets[1])
    with pytest.raises(IndexError):
        src.get_auto_data_range(9)


class NoneSheet:
    """A sheet whose empty cells hold None, unlike xlrd's."""

    class Cell:
        def __init__(self, value):
            self.value = value

    def __init__(self, nrows, ncols, filled):
        self.name = "Loose"
        self.nrows, self.ncols = nrows, ncols
        self.filled = filled

    def cell(self, r, c):
        return self.Cell(1 if (r, c) in self.filled else None)


def test_data_range_walks_on_sheets_with_none(src):
    filled = {(r, c) for r in range(2, 7) for c in range(2, 5)}
    assert src.get_auto_data_range(NoneSheet(20, 8, filled)) == ("Loose", "$C$3:$E$7")
    assert src.get_auto_data_range(NoneSheet(0, 8, filled)) == ""


def test_pair_is_a_range_reference(src):
    pair = src.get_data_ranges(1)
    assert list(src.iterData(pair, skipline=2)) == [["", "", "x"]]
