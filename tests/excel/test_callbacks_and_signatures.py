"""Python code run from inside the module's C++ (replaced module names, a caller's own
objects) must never crash the interpreter or change the order of what the caller sees,
and its errors reach the caller as in Python (only an AttributeError means an attribute
is absent); the classes and row generators answer introspection as Python ones do."""
import inspect
import io
import contextlib
import types
from types import SimpleNamespace as Name

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName


@pytest.fixture
def csv_path(tmp_path):
    path = tmp_path / "a.csv"
    path.write_text("1;2;3\n4;5;6\n")
    return str(path)


class Clearing:
    """A column offset whose conversion empties the column list that holds it."""

    def __init__(self, value, columns):
        self.value, self.columns = value, columns

    def __index__(self):
        self.columns.clear()
        return self.value


# Each row is made from the columns as they stood when the row began.
def test_floatEx_that_empties_the_column_list(excel_module, csv_path, monkeypatch):
    fmt = [0, 1, 2]

    def float_ex(text, flag):
        fmt.clear()
        return 1.0

    monkeypatch.setattr(excel_module, "floatEx", float_ex)
    assert list(excel_module.ExcelCsv(csv_path).iterData(fmt)) == [[1.0, 1.0, 1.0], []]


@pytest.mark.parametrize("skipline, titlesfirst, expected", [
    (-1, False, [["1", "2"], []]),                  # data rows: line[k]
    (0, True, [["field_0", "field_1"], [], []]),   # titles row: "field_%d" % k
    (1, True, [["1", "2"], []]),                    # raw titles row: line[k]
])
def test_column_entry_that_empties_the_column_list(excel_module, csv_path, monkeypatch,
                                                   skipline, titlesfirst, expected):
    monkeypatch.setattr(excel_module, "floatEx", lambda text, flag: float("x"))  # every field stays text
    fmt = []
    fmt += [Clearing(0, fmt), Clearing(1, fmt)]
    assert list(excel_module.ExcelCsv(csv_path).iterData(fmt, skipline, titlesfirst)) == expected


class Lying:
    """Compares as a column number in bounds whatever its whole number is."""

    def __init__(self, index):
        self.index = index

    def __ge__(self, other):
        return True

    def __le__(self, other):
        return True

    def __index__(self):
        return self.index

    def __str__(self):
        return "lying(%d)" % self.index


class LyingInt(int):
    __ge__ = Lying.__ge__
    __le__ = Lying.__le__


@pytest.mark.parametrize("col_idx", [Lying(10 ** 6), Lying(0), Lying(18279), Lying(-(10 ** 30)), LyingInt(-5)])
def test_column_letter_trusts_the_whole_number_not_the_comparisons(excel_module, col_idx):
    with pytest.raises(excel_module.ColumnStringIndexException) as info:
        excel_module.get_column_letter(col_idx)
    assert info.value.args == ("Column index out of bounds: %s" % col_idx,)


def test_column_letter_of_a_consistent_number_object(excel_module):
    assert excel_module.get_column_letter(Lying(28)) == "AB"
    assert excel_module.get_column_letter(LyingInt(18278)) == "ZZZ"
    assert excel_module.get_column_letter(LyingInt(28)) == "AB"  # the table was not written out of bounds


@pytest.mark.parametrize("cls, text", [
    ("ExcelBase", "(filename, datafmt=None, skipline=0)"),
    ("ExcelMS", "(filename, arange='', datafmt=None)"),
    ("ExcelCsv", "(filename, load=True, datafmt='', delimiter=';\\t', skipline=0, **kwargs)"),
    ("Excel", "(filename, sheet=None, load=False, datafmt=None, arange='', optimized_write=False, **kwargs)"),
    ("ExcelXP", "(filename, sheet=None, load=False, datafmt=None, arange='', optimized_write=False, **kwargs)"),
])
def test_class_signature_is_the_constructors(excel_module, cls, text):
    assert str(inspect.signature(getattr(excel_module, cls))) == text


def test_subclass_signatures(excel_module):
    class Own(excel_module.ExcelCsv):
        def __init__(self, path, extra=1):
            super().__init__(path)

    class Kept(excel_module.ExcelCsv):
        pass

    assert str(inspect.signature(Own)) == "(path, extra=1)"
    assert inspect.signature(Kept) == inspect.signature(excel_module.ExcelCsv)


@pytest.fixture
def apostrophe_book(excel_module, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Bob's sheet"
    for row in (["a", "b"], [1, 2], [3, 4]):
        ws.append(row)
    wb.defined_names["Block"] = DefinedName("Block", attr_text="'Bob''s sheet'!$A$1:$B$3")
    wb.save(tmp_path / "names.xlsx")
    return excel_module.Excel(str(tmp_path / "names.xlsx"), load=True)


def test_defined_name_on_a_sheet_title_with_an_apostrophe(apostrophe_book):
    sheet, rng = apostrophe_book.get_worksheet_normalized_range("Block")
    assert (sheet.title, rng) == ("Bob's sheet", "$A$1:$B$3")
    assert list(apostrophe_book.iterData("Block")) == [[1, 2], [3, 4]]


def test_tuple_reference_keeps_its_title_as_given(excel_module, apostrophe_book):
    # only a defined name's destination writes the quote doubled
    with pytest.raises(KeyError):
        apostrophe_book.get_worksheet_normalized_range(("Bob''s sheet", "A1:B2"))


@pytest.fixture(params=["ExcelMS", "ExcelCsv"])
def generator_source(request, excel_module, csv_path, tmp_path, write_book):
    if request.param == "ExcelCsv":
        return excel_module.ExcelCsv(csv_path), "ExcelCsv.iterData"
    path = write_book(tmp_path / "g.xlsx", {"Sheet": [[1, 2], [3, 4]]})
    return excel_module.Excel(path, load=True, arange="Sheet!A1:B2"), "ExcelMS.iterData"


def test_iterData_is_a_real_lazy_generator(generator_source, monkeypatch):
    source, qualname = generator_source
    calls = []
    monkeypatch.setattr(source, "prepareIter", lambda *a, **k: calls.append(1) or ("", None, None, False),
                        raising=False)
    rows = source.iterData()
    assert isinstance(rows, types.GeneratorType) and inspect.isgenerator(rows)
    assert (rows.__name__, rows.__qualname__) == ("iterData", qualname)
    assert calls == []  # nothing resolved before the first row is asked for
    rows.close()
    assert list(rows) == [] and calls == []


def test_iterData_errors_pass_unchanged_and_finish_it(generator_source):
    source, _ = generator_source

    class Boom(Exception):
        pass

    def fail(*args, **kwargs):
        raise Boom("no columns")

    source.prepareIter = fail
    rows = source.iterData()
    with pytest.raises(Boom, match="no columns"):
        next(rows)
    assert list(rows) == []


def test_name_line_looks_REPR_up_before_reading_the_name(excel_module, monkeypatch):
    seen = []
    monkeypatch.setattr(excel_module, "REPR", lambda value: "old:%s" % value)
    monkeypatch.setattr(excel_module, "scope_as_string", lambda book, scope: "S")

    class NameObject:
        scope = -1
        result = None

        @property
        def name(self):
            seen.append("name")
            excel_module.REPR = lambda value: "new:%s" % value
            return "N"

    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        excel_module.show_name_object(Name(), NameObject())
    assert out.getvalue() == "\nName: old:N, scope: new:-1 (S)\n" and seen == ["name"]


def test_scope_text_looks_REPR_up_before_the_sheet_names(excel_module, monkeypatch):
    monkeypatch.setattr(excel_module, "REPR", lambda value: "old:%s" % value)

    def sheet_names():
        excel_module.REPR = lambda value: "new:%s" % value
        return ["first"]

    book = Name(nsheets=1, sheet_names=sheet_names)
    assert excel_module.scope_as_string(book, 0) == "sheet #0 ('old:first')"


class Rebinding(int):
    """A number whose sum rebinds a module function, as a test's replacement might."""

    def __new__(cls, value, module, name):
        self = super().__new__(cls, value)
        self.module, self.name = module, name
        return self

    def __add__(self, other):
        setattr(self.module, self.name, lambda *args: "replaced")
        return int(self) + other

    __radd__ = __add__


@pytest.mark.parametrize("call, name, expected", [
    (lambda module: module.get_cell_str(0, Rebinding(2, module, "get_column_letter")), "get_column_letter", "C1"),
    (lambda module: module.get_range_str(Rebinding(2, module, "get_cell_str"), 2), "get_cell_str", "A1:C3"),
], ids=["get_cell_str", "get_range_str"])
def test_function_is_looked_up_before_its_argument_is_computed(excel_module, monkeypatch,
                                                               call, name, expected):
    monkeypatch.setattr(excel_module, name, getattr(excel_module, name))  # restored afterwards
    assert call(excel_module) == expected
    assert getattr(excel_module, name)() == "replaced"


# --- only an AttributeError means absent ----------------------------------------------

ABSENT = object()


def raising(error):
    """A property whose read raises `error`."""
    def read(obj):
        raise error("not readable now")
    return property(read)


def with_attribute(cls, name, attribute):
    """A subclass of `cls` whose `name` is `attribute`, or that has none (ABSENT)."""
    return type("With", (cls,), {} if attribute is ABSENT else {name: attribute})


# Each case: a source whose lookup asks hasattr(), or getattr() with a default, of an
# object with `attribute` as `name`; gives the lookup.
def a_title_cells_data_type(excel_module, path, attribute):
    cell = with_attribute(object, "data_type", attribute)
    cell.value = "title"
    src = with_attribute(excel_module.Excel, "getCell", lambda self, sheet, row, col: cell())(path, load=True)
    return lambda: list(src.iterData("Data!A1:B2", skipline=-1))


def a_workbooks_defined_names(excel_module, path, attribute):
    src = excel_module.Excel(path, load=True)
    names = src.workbook.defined_names
    names.__class__ = with_attribute(type(names), "definedName", attribute)
    return src.range_names


def a_sheets_defined_names(excel_module, path, attribute):
    src = excel_module.Excel(path, load=True)
    sheet = src.workbook["Other"]
    del sheet.defined_names
    sheet.__class__ = with_attribute(type(sheet), "defined_names", attribute)
    return src.range_names


def a_workbooks_named_ranges(excel_module, path, attribute):
    src = excel_module.Excel(path, load=True)
    src.workbook.__class__ = with_attribute(type(src.workbook), "get_named_ranges", attribute)
    return lambda: [n.name for n in src.get_named_ranges()]


def an_xls_books_sheets(excel_module, path, attribute):
    src = excel_module.ExcelXP(path + ".none.xls")
    src.workbook = with_attribute(Name, "sheets", attribute)(worksheets=["the workbook's own"])
    return lambda: src.worksheets


def an_xls_books_worksheets(excel_module, path, attribute):
    src = excel_module.ExcelXP(path + ".none.xls")
    src.workbook = with_attribute(Name, "worksheets", attribute)()
    return lambda: src.worksheets


def outcome(lookup):
    try:
        return lookup()
    except Exception as e:
        return type(e), str(e)


@pytest.fixture
def names_book(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active.append(["a", "b"])
    wb.active.append([1, 2])
    wb.defined_names["Block"] = DefinedName("Block", attr_text="Data!$A$1:$B$2")
    other = wb.create_sheet("Other")
    other.defined_names["Local"] = DefinedName("Local", attr_text="Other!$A$1:$A$1")
    wb.save(tmp_path / "names.xlsx")
    return str(tmp_path / "names.xlsx")


@pytest.mark.parametrize("case", [a_title_cells_data_type, a_workbooks_defined_names, a_sheets_defined_names,
                                  a_workbooks_named_ranges, an_xls_books_sheets, an_xls_books_worksheets])
def test_only_an_attribute_error_means_an_attribute_is_absent(excel_module, names_book, case):
    with pytest.raises(ValueError, match="not readable now"):
        case(excel_module, names_book, raising(ValueError))()
    assert outcome(case(excel_module, names_book, raising(AttributeError))) == \
        outcome(case(excel_module, names_book, ABSENT))
