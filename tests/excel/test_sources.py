import os

import openpyxl
import pytest
import xlrd


class Sheet:
    def __init__(self, title):
        self.title = title

    def __repr__(self):
        return "Sheet(%r)" % self.title


class Dest:
    def __init__(self, destinations):
        self.destinations = destinations


class Token:
    def __init__(self, text):
        self.text = text


class NameObj:
    def __init__(self, formula):
        self.stack = [Token(formula)]


@pytest.fixture
def backend(excel_module):
    """A back-end in Python: sheets and defined names held in plain containers."""

    class Fake(excel_module.ExcelMS):
        def __init__(self, names=None, sheets=("One", "a.b", "O'Neil"), missing=None):
            super().__init__("book.xlsx")
            self.sheets = [Sheet(t) for t in sheets]
            self.names = names or {}
            self.missing = missing
            self.calls = []

        def range_names(self):
            self.calls.append("range_names")
            return list(self.names)

        def get_named_range(self, name):
            return self.names.get(name)

        def get_sheet_by_name(self, title):
            for sheet in self.sheets:
                if sheet.title == title:
                    return sheet
            if self.missing:
                raise self.missing(title)
            return None

        @property
        def worksheets(self):
            return self.sheets

    return Fake


def test_base_attributes(excel_module):
    src = excel_module.ExcelMS("~/data.xlsx")
    assert vars(src) == {
        "loaded": False, "isexcel": True, "offrow": 0, "offcol": 0,
        "filename": os.path.expanduser("~/data.xlsx"), "skipline": 0, "datafmt": None,
        "titles": None, "ismodified": False, "range": "",
    }
    assert excel_module.ExcelBase("f", [1], 3).skipline == 3
    with pytest.raises(TypeError):
        excel_module.ExcelBase(5)


def test_prepare_iter_defaults_and_shared_objects(excel_module):
    fmt = [0, 2]
    src = excel_module.ExcelMS("f.xlsx", arange="Names", datafmt=fmt)
    arange, datafmt, grouped, ismulti = src.prepareIter()
    assert arange == "Names" and datafmt is fmt and grouped is fmt and ismulti is False
    assert excel_module.ExcelMS("f.xlsx").prepareIter() == ("", None, None, False)
    assert src.prepareIter(arange="A1:B2")[0] == "A1:B2"


@pytest.mark.parametrize("datafmt, grouped, ismulti", [
    ([[0, 1], [3]], [0, 1, 3], True),
    ([0, [1]], [0, [1]], False),
    ([], [], 0),
    ("", "", 0),
])
def test_prepare_iter_grouping(excel_module, datafmt, grouped, ismulti):
    result = excel_module.ExcelBase("f").prepareIter(datafmt=datafmt)
    assert result[2] == grouped
    assert result[3] == ismulti and type(result[3]) is type(ismulti)


def test_prepare_iter_rejects_datafmt_without_length(excel_module):
    with pytest.raises(TypeError):
        excel_module.ExcelBase("f").prepareIter(datafmt=5)


class Saving:
    def __init__(self, excel_module, fail=False):
        def save(_src):
            self.saves += 1
            if fail:
                raise OSError("disk full")

        self.src = type("Src", (excel_module.ExcelBase,), {"save": save})("f")
        self.saves = 0


def test_with_block_swallows_errors_and_saves_only_when_modified(excel_module):
    s = Saving(excel_module)
    with s.src as target:
        assert target is s.src
        raise ValueError("inside")
    assert s.saves == 0
    s.src.ismodified = True
    for _ in range(2):
        with s.src:
            pass
    assert s.saves == 2


def test_save_error_leaves_the_with_block(excel_module):
    s = Saving(excel_module, fail=True)
    s.src.ismodified = True
    with pytest.raises(OSError, match="disk full"):
        with s.src:
            raise ValueError("replaced by the save error")


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_with_block_lets_interrupts_through(excel_module, exc):
    s = Saving(excel_module)
    s.src.ismodified = True
    with pytest.raises(exc):
        with s.src:
            raise exc()
    assert s.saves == 1


@pytest.mark.parametrize("ref", ["", None, ()])
def test_empty_reference(backend, ref):
    b = backend()
    assert b.get_worksheet_normalized_range(ref) is None
    assert b.calls == []


@pytest.mark.parametrize("ref, sheet, rng", [
    ("A1:B2", "One", "A1:B2"),
    ("x", "One", "x"),
    ("'One'!A1:B2", "One", "A1:B2"),
    ("a.b!A1", "a.b", "A1"),
    ("a.b.A1", "One", "b"),          # "." alone cuts the title at its dot
    ("One!A1:B2!C3", "One", "A1:B2"),
    ("One!", "One", ""),
    ("$One!$A$1", "One", "$A$1"),
    ("'$One'!A1", "One", "A1"),
    ("'O''Neil'!A1:B2", "O'Neil", "A1:B2"),
    ("Nowhere!A1", "One", "A1"),     # unknown title: the default sheet
])
def test_texts(backend, ref, sheet, rng):
    got_sheet, got_range = backend().get_worksheet_normalized_range(ref)
    assert (got_sheet.title, got_range) == (sheet, rng)


@pytest.mark.parametrize("ref", ["!A1", "'!A1", "''!A1"])
def test_empty_sheet_part_raises_index_error(backend, ref):
    with pytest.raises(IndexError):
        backend().get_worksheet_normalized_range(ref)


def test_tuples(backend):
    b = backend()
    s = Sheet("obj")
    assert b.get_worksheet_normalized_range(("a.b", "A1"))[0] is b.sheets[1]
    assert b.get_worksheet_normalized_range(("Nope", "A1")) == (None, "A1")
    assert b.get_worksheet_normalized_range((s, "A1")) == (s, "A1")
    assert b.get_worksheet_normalized_range((s, (0, 0), (1, 1))) == (s, ((0, 0), (1, 1)))
    assert b.get_worksheet_normalized_range(("One",)) == (b.sheets[0], ())
    lst = ["One", "A1"]
    got = b.get_worksheet_normalized_range(lst)
    assert got[0] is b.sheets[0] and got[1] is lst


def test_unknown_title_error_propagates(backend):
    with pytest.raises(KeyError):
        backend(missing=KeyError).get_worksheet_normalized_range("Nope!A1")


def test_defined_names(backend):
    obj = Sheet("obj")

    class NoIndex:
        def __init__(self, items):
            self.items = items

        def __iter__(self):
            return iter(self.items)

    b = backend(names={
        "direct": Dest([(obj, "A1:B2")]),
        "iterable": Dest(NoIndex([("a.b", "C1:D2")])),
        "empty": Dest(NoIndex([])),
        "formula": [NameObj("'O''Neil'!$A$1:$B$2")],
        "unknown": [NameObj("Gone!$A$1")],
        "plain": [NameObj("$A$1:$B$2")],
    })
    assert b.get_worksheet_normalized_range("direct") == (obj, "A1:B2")
    assert b.get_worksheet_normalized_range("iterable") == (b.sheets[1], "C1:D2")
    assert b.get_worksheet_normalized_range("empty") == (b.sheets[0], None)
    assert b.get_worksheet_normalized_range("formula") == (b.sheets[2], "$A$1:$B$2")
    assert b.get_worksheet_normalized_range("unknown") == (b.sheets[0], "$A$1")
    assert b.get_worksheet_normalized_range("plain") == (b.sheets[0], "$A$1:$B$2")
    assert b.calls == ["range_names"] * 6


def test_empty_workbook_needs_a_default_sheet(backend):
    with pytest.raises(IndexError):
        backend(sheets=()).get_worksheet_normalized_range("A1:B2")


def test_subclass_overrides_are_called(excel_module):
    class Src(excel_module.ExcelMS):
        def range_names(self):
            return ("N",)

        def get_named_range(self, name):
            return Dest([("T", "B2:C3")])

        def get_sheet_by_name(self, title):
            return "sheet " + title

    assert Src("f").get_worksheet_normalized_range("N") == ("sheet T", "B2:C3")


@pytest.mark.parametrize("suffix, cls, global_name, library, function, titles", [
    ("xlsx", "Excel", "xl", openpyxl, "load_workbook", lambda wb: wb.sheetnames),
    ("xls", "ExcelXP", "xlrd", xlrd, "open_workbook", lambda wb: [sheet.name for sheet in wb.sheets()]),
])
def test_load_finds_the_library_function_before_reading_the_file_name(excel_module, tmp_path, write_book,
                                                                       monkeypatch, suffix, cls, global_name,
                                                                       library, function, titles):
    path = write_book(tmp_path / ("book." + suffix), {"Data": [[1.5, 2.5]], "Empty": {}})
    seen = []

    class Library:
        def __getattr__(self, name):
            seen.append(name)
            return getattr(library, name)

    class Src(getattr(excel_module, cls)):
        def __getattribute__(self, name):
            if name == "filename":
                seen.append(name)
            return super().__getattribute__(name)

    src = Src(path)
    monkeypatch.setattr(excel_module, global_name, Library())
    src._load()
    assert seen[-2:] == [function, "filename"]
    assert titles(src.workbook) == ["Data", "Empty"]
