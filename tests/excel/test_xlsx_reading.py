"""Excel (xlsx) reading side: construction states, lookups, defined names, field lists,
data-block detection, hostile XML (files it cannot read at all: test_bad_files.py)."""
import tracemalloc
import zipfile

import defusedxml.common
import numpy as np
import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName


def table(rows, cols, titles=True, first_row=1, first_col=1):
    """Cells of a block: a title row (texts) then numbers."""
    cells = {}
    for r in range(rows):
        for c in range(cols):
            coord = "%s%d" % (openpyxl.utils.get_column_letter(first_col + c), first_row + r)
            cells[coord] = "t%d" % c if (titles and r == 0) else r * 10 + c
    return cells


@pytest.fixture
def book(tmp_path, write_book):
    path = tmp_path / "book.xlsx"
    write_book(path, {"Data": table(110, 3), "Empty": {}})
    return path


# --- construction ---------------------------------------------------------------

def test_missing_file_starts_new_workbook(excel_module, tmp_path):
    for load in (False, True):
        src = excel_module.Excel(str(tmp_path / "none.xlsx"), load=load, arange="A1:B2", datafmt=[1])
        assert isinstance(src.workbook, openpyxl.Workbook)
        assert src.defaultWorkSheet is True
        assert src.worksheet is src.workbook.active
        assert (src.offrow, src.offcol) == (1, 1)
        assert (src.currow, src.startcol, src.curcol) == (0, 0, 0)
        assert (src.range, src.datafmt, src.ismodified) == ("A1:B2", [1], False)
    assert not (tmp_path / "none.xlsx").exists()


def test_optimized_write_on_missing_file_adds_a_sheet(excel_module, tmp_path):
    src = excel_module.Excel(str(tmp_path / "none.xlsx"), optimized_write=True)
    assert src.optimized_write is True
    assert len(src.workbook.worksheets) == 2
    assert src.worksheet is src.workbook.active


def test_existing_file_opened_or_not(excel_module, book):
    src = excel_module.Excel(str(book), load=True)
    assert src.defaultWorkSheet is False
    assert src.worksheet.title == "Data"
    assert [ws.title for ws in src.worksheets] == ["Data", "Empty"]
    lazy = excel_module.Excel(str(book))
    assert not hasattr(lazy, "workbook")
    with pytest.raises(AttributeError):
        lazy.worksheets
    with pytest.raises(AttributeError):
        lazy.get_data_ranges()


@pytest.mark.parametrize("version, base", [("1.8.6", 0), ("2.0", 1), ("3.1.5", 1), ("10.0", 0)])
def test_index_base_follows_version_text(excel_module, tmp_path, monkeypatch, version, base):
    monkeypatch.setattr(openpyxl, "__version__", version)
    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    assert (src.offrow, src.offcol) == (base, base)
    assert (excel_module.ExcelXP(str(tmp_path / "none.xls")).offrow) == 0


def test_home_directory_is_expanded(excel_module, tmp_path, write_book, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    write_book(tmp_path / "home.xlsx", {"H": {"A1": "x"}})
    src = excel_module.Excel("~/home.xlsx", load=True)
    assert src.filename == str(tmp_path / "home.xlsx")
    assert src.worksheets[0].title == "H"


@pytest.mark.parametrize("kwargs, expected", [({}, False), ({"headerOnly": True}, True)])
def test_header_only_reaches_load(excel_module, book, kwargs, expected):
    seen = []

    class Probe(excel_module.Excel):
        def _load(self, *args, **kw):
            seen.append((args, kw))

    Probe(str(book), load=True, sheet="ignored", other=3, **kwargs)
    assert seen == [((expected,), {})]


@pytest.mark.parametrize("sheet, titles", [
    ("New", ["New", "Empty"]),
    (["A", "B", "C"], ["A", "Empty", "B", "C"]),
    (("A",), ["A", "Empty"]),
    ([], ["Data", "Empty"]),
])
def test_load_with_sheet_titles(excel_module, book, sheet, titles):
    src = excel_module.Excel(str(book))
    src._load(sheet=sheet)
    assert [ws.title for ws in src.workbook.worksheets] == titles
    assert src.worksheet is src.workbook.active
    assert src.defaultWorkSheet is False


# --- hostile files ---------------------------------------------------------------

# An entity expansion bomb (a billion "lol"s) and an external entity that would read a
# local file; each is declared in the XML of one part of an otherwise good workbook.
ENTITY_BOMB = (b'<?xml version="1.0"?><!DOCTYPE b [<!ENTITY l0 "lol">'
               + b"".join(b'<!ENTITY l%d "%s">' % (i, b"&l%d;" % (i - 1) * 10) for i in range(1, 10))
               + b"]>", b"&l9;")
EXTERNAL_ENTITY = (b'<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>', b"&e;")


def with_entities(path, good, part, declaration):
    prolog, reference = declaration
    with zipfile.ZipFile(good) as zin, zipfile.ZipFile(path, "w") as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename.endswith(part):
                body = data.split(b"?>", 1)[1] if data.startswith(b"<?xml") else data
                cell = b'<row r="200"><c r="A200" t="inlineStr"><is><t>' + reference + b"</t></is></c></row>"
                data = prolog + body.replace(b"<sheetData>", b"<sheetData>" + cell, 1)
            zout.writestr(info, data)


@pytest.mark.parametrize("declaration, first", [(ENTITY_BOMB, "l0"), (EXTERNAL_ENTITY, "e")],
                         ids=["bomb", "external"])
@pytest.mark.parametrize("part", ["sheet1.xml", "workbook.xml", "[Content_Types].xml"])
def test_xml_entities_are_refused(excel_module, book, tmp_path, held_open, part, declaration, first):
    path = tmp_path / "entities.xlsx"
    with_entities(path, book, part, declaration)
    tracemalloc.start()
    try:
        with pytest.raises(Exception) as info:
            excel_module.Excel(str(path), load=True)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    chain, exc = [], info.value
    while exc is not None:
        chain.append(exc)
        exc = exc.__cause__ or exc.__context__
    # refused by the hardened parser itself at the first declaration, before any entity is
    # referenced, not merely failing somewhere later
    refused = [e.name for e in chain if isinstance(e, defusedxml.common.EntitiesForbidden)]
    assert refused == [first], chain
    assert peak < 20 * 2**20  # nothing expanded: the bomb's last entity alone is 3 GB
    assert held_open(path) == 0


# --- lookups and defined names ----------------------------------------------------

@pytest.fixture
def named(excel_module, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for coord, value in table(5, 3).items():
        ws[coord] = value
    other = wb.create_sheet("Other")
    other["B2"] = "only"
    wb.defined_names["Block"] = DefinedName("Block", attr_text="Data!$A$1:$C$5")
    wb.defined_names["Data_FilterDatabase"] = DefinedName("Data_FilterDatabase",
                                                          attr_text="Data!$A$1:$C$5")
    other.defined_names["Local"] = DefinedName("Local", attr_text="Other!$B$2:$B$2")
    path = tmp_path / "named.xlsx"
    wb.save(path)
    return excel_module.Excel(str(path), load=True)


def test_defined_names(excel_module, named):
    assert named.range_names() == ["Block", "Local"]
    listed = named.get_named_ranges()
    assert [n.name for n in listed] == ["Block", "Data_FilterDatabase", "Local"]
    assert excel_module.Excel.getranges is excel_module.Excel.get_named_ranges
    assert named.get_named_range("Data_FilterDatabase").name == "Data_FilterDatabase"
    assert named.get_named_range("block") is None
    assert next(iter(named.get_named_range("Local").destinations)) == ("Other", "$B$2:$B$2")


def test_defined_name_resolves_for_rows_and_fields(named):
    assert named.get_field_list("Block", full=True) == (["t0", "t1", "t2"], 1, 5)
    assert list(named.iterData("Local", skipline=0)) == [["only"]]
    assert list(named.iterData("Block", datafmt=[2]))[-1] == [42]


def test_sheet_lookup(named):
    assert named.get_sheet_by_name("Other").title == "Other"
    with pytest.raises(KeyError):
        named.get_sheet_by_name("other")


def test_workbook_without_names(excel_module, book):
    src = excel_module.Excel(str(book), load=True)
    assert src.range_names() == []
    assert src.get_named_range("x") is None
    assert list(src.get_named_ranges()) == []


# --- field lists -----------------------------------------------------------------

@pytest.mark.parametrize("cells, reference, expected", [
    (table(110, 3), "$A$1:$C$110", (["t0", "t1", "t2"], 1, 110)),
    (dict(table(110, 3), B1=5), "$A$1:$C$110", (["field_0", "field_1", "field_2"], 0, 110)),
    ({"A1": "a", "C1": "c"}, "A1:C4", (["field_0", "field_1", "field_2"], 0, 4)),
    ({"A1": "  ", "B1": "  "}, "A1:B1", (["  ", "  "], 1, 1)),
    ({"B2": "x"}, "B2:B2", (["x"], 1, 1)),
    ({"A1": 1}, "C1:A9", ([], 1, 9)),
    ({"A1": "a"}, "A5:A1", (["field_0"], 0, -3)),
])
def test_field_list(excel_module, tmp_path, write_book, cells, reference, expected):
    src = excel_module.Excel(str(write_book(tmp_path / "f.xlsx", {"S": cells})), load=True)
    assert src.get_field_list(reference, full=True) == expected
    assert src.get_field_list(reference) == expected[0]


def test_field_list_errors(excel_module, book):
    src = excel_module.Excel(str(book), load=True, arange="$A$1:$C$110")
    with pytest.raises(TypeError):
        src.get_field_list("")
    with pytest.raises(KeyError):
        src.get_field_list("Nope!A1:B2")
    with pytest.raises(AttributeError):
        src.get_field_list((src.worksheets[0], ((0, 0), (2, 0))))


def test_field_list_reads_only_the_corners_of_the_range_indexes(excel_module, book, monkeypatch):
    src = excel_module.Excel(str(book), load=True)
    monkeypatch.setattr(excel_module, "get_range_indexes", lambda text: ((0, 0), (2, 1), (9, 9)))
    assert src.get_field_list("anything", full=True) == (["t0", "t1", "t2"], 1, 2)


# --- data-block detection ----------------------------------------------------------

@pytest.mark.parametrize("cells, expected", [
    (table(110, 3), "$A$1:$C$110"),
    ({"A1": 1}, "$A$1:$A$1"),
    (table(18, 3, first_row=3, first_col=2), "$B$3:$D$20"),
    (dict(table(3, 2), A5=1, A6=2), "$A$1:$B$3"),
    (dict(table(9, 3, first_row=2), B1="title"), "$B$1:$C$10"),
    (dict(table(4, 4), C4=None, D4=None), "$A$1:$B$4"),
    ({"A1": "", "A2": 0, "B2": False}, "$A$1:$B$2"),
])
def test_auto_data_range(excel_module, tmp_path, cells, expected):
    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    sheet = src.worksheet
    for coord, value in cells.items():
        sheet[coord] = value
    assert src.get_auto_data_range(sheet) == (repr(sheet), expected)


def test_data_ranges_over_sheets(excel_module, book):
    src = excel_module.Excel(str(book), load=True)
    first = (repr(src.worksheets[0]), "$A$1:$C$110")
    assert src.get_data_ranges() == [first, ""]
    assert src.get_data_ranges(-1) == src.get_data_ranges()
    assert src.get_data_ranges(0) == first
    assert src.get_auto_data_range(1) == src.get_auto_data_range(src.worksheets[1]) == ""
    with pytest.raises(TypeError):
        src.get_data_ranges(None)
    with pytest.raises(IndexError):
        src.get_auto_data_range(5)


def test_detection_on_a_huge_dimension_touches_only_the_stored_cells(excel_module, tmp_path, write_book):
    # The sheet's last position stored: the dimension spans 17 billion positions, of
    # which a sheet stores two or one.
    path = write_book(tmp_path / "huge.xlsx", {"Wide": {"A1": 1, "XFD1048576": 2},
                                              "Far": {"XFD1048576": 2}})
    src = excel_module.Excel(str(path), load=True)
    value_reads = []

    class CountedCell(openpyxl.cell.cell.Cell):
        __slots__ = ()

        @property
        def value(self):
            value_reads.append(self.coordinate)
            if len(value_reads) > 1000:
                raise AssertionError("more than 1000 values read")
            return super().value

    def refused(name):
        def read(self):
            raise AssertionError("the sheet's %s was read: a walk over its dimension" % name)
        return property(read)

    # `cell`, `_get_cell` and the cell table stay the library's, so the sheet still reads
    # as its own; what tells its size is refused, so a walk over it fails at once
    CountedSheet = type("CountedSheet", (openpyxl.worksheet.worksheet.Worksheet,), {
        name: refused(name) for name in ("max_row", "max_column", "min_row", "min_column", "dimensions",
                                         "rows", "columns", "iter_rows", "iter_cols")})
    sheets = src.worksheets
    for ws in sheets:
        for cell in ws._cells.values():
            cell.__class__ = CountedCell
        ws.__class__ = CountedSheet
    stored = [sorted(ws._cells) for ws in sheets]
    ranges = src.get_data_ranges()
    assert [r[1] for r in ranges] == ["$A$1:$A$1", "$XFD$1048576:$XFD$1048576"]
    # work in proportion to the stored cells, nothing added to the sheets
    assert len(value_reads) <= 2 * sum(map(len, stored))
    assert [sorted(ws._cells) for ws in sheets] == stored


# Numbers that address cells: ints, and what the library takes alike (numpy integers,
# whole floats, which find the same stored cells as ints do).
@pytest.mark.parametrize("base, datafmt", [
    (1, [0, 7]),
    (np.int64(1), [np.int64(0), np.int64(7)]),
    (1.0, [0.0, 7.0]),
    (1, [0, 7.5]),
])
def test_reading_adds_no_cells(excel_module, tmp_path, write_book, base, datafmt):
    path = write_book(tmp_path / "r.xlsx", {"S": {"A1": "a", "B1": "b", "A2": 1, "B2": 2}})
    src = excel_module.Excel(str(path), load=True)
    src.offrow = src.offcol = base
    ws = src.worksheets[0]
    assert src.get_data_ranges() == [(repr(ws), "$A$1:$B$2")]
    assert src.get_field_list("A1:F1") == ["field_%d" % i for i in range(6)]
    assert src.get_field_list("A1:B1") == ["a", "b"]
    assert list(src.iterData("A1:F3", datafmt=datafmt)) == [["a", None], [1, None], [None, None]]
    assert list(src.iterData("A1:B3")) == [[1, 2], [None, None]]
    assert (ws.max_row, ws.max_column) == (2, 2)
    assert sorted(ws._cells) == [(1, 1), (1, 2), (2, 1), (2, 2)]
    src.save(str(tmp_path / "again.xlsx"))
    again = openpyxl.load_workbook(tmp_path / "again.xlsx").active
    assert (again.max_row, again.max_column) == (2, 2)


def test_reads_keep_the_library_errors_for_bad_numbers(excel_module, tmp_path, write_book):
    src = excel_module.Excel(str(write_book(tmp_path / "r.xlsx", {"S": {"A1": "a"}})), load=True)
    src.offrow = 0.5
    with pytest.raises(ValueError, match="at least 1"):
        src.get_field_list("A1:B1")
    src.offrow = 1
    with pytest.raises(ValueError, match="Row numbers must be between 1 and 1048576"):
        src.get_field_list("A1048577:B1048577")
    assert sorted(src.worksheets[0]._cells) == [(1, 1)]


def test_get_cell_gives_the_library_cell(excel_module, tmp_path, write_book):
    src = excel_module.Excel(str(write_book(tmp_path / "g.xlsx", {"S": {"A1": "a"}})), load=True)
    ws = src.worksheets[0]
    assert src.getCell(ws, 1, 1) is ws["A1"]
    cell = src.getCell(ws, 3, 2)
    assert cell is ws.cell(row=3, column=2)
    cell.value = "kept"
    assert list(src.iterData("A1:B3", skipline=0)) == [["a", None], [None, None], [None, "kept"]]
    src.save(str(tmp_path / "again.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "again.xlsx").active["B3"].value == "kept"
    with pytest.raises(ValueError):
        src.getCell(ws, 0, 1)


@pytest.mark.parametrize("base", [1, 1.0])
def test_detection_names_the_first_corner_first(excel_module, book, monkeypatch, base):
    calls = []
    original = excel_module.get_cell_str

    def recording(row, col, fixed=False):
        calls.append((row, col))
        return original(row, col, fixed)

    monkeypatch.setattr(excel_module, "get_cell_str", recording)
    src = excel_module.Excel(str(book), load=True)
    src.offrow = src.offcol = base
    assert src.get_auto_data_range(0)[1] == "$A$1:$C$110"
    assert calls == [(0, 0), (109, 2)]


def test_new_empty_sheet_gives_empty_text(excel_module, tmp_path):
    src = excel_module.Excel(str(tmp_path / "none.xlsx"))
    assert src.get_data_ranges() == [""]


def test_detection_with_index_base_0_fails_in_the_library(excel_module, book):
    src = excel_module.Excel(str(book), load=True)
    src.offrow = 0
    ws = src.worksheets[0]
    with pytest.raises(ValueError):
        src.get_data_ranges()
    assert (ws.max_row, ws.max_column) == (110, 3)


def test_field_list_and_data_range_read_a_customised_cell(excel_module, book):
    src = excel_module.Excel(str(book), load=True)
    seen = []

    class Custom(openpyxl.worksheet.worksheet.Worksheet):
        def cell(self, row, column, value=None):
            seen.append((row, column))
            return super().cell(row, column, value)

    src.worksheets[0].__class__ = Custom
    assert src.get_auto_data_range(0)[1] == "$A$1:$C$110"
    assert (1, 1) in seen and (110, 1) in seen
    seen.clear()
    assert src.get_field_list(("Data", "A1:C3")) == ["t0", "t1", "t2"]
    assert seen == [(1, 1), (1, 2), (1, 3)]
