"""How the range analysis loads workbooks: once for all the ranges of an inspection,
again when the file changes, from the content whatever the file's name, and leaving
nothing open."""
import os
import pathlib
import shutil
import sys

import pytest

import corvane.velder.datareader.fileprobe as fp

# the range analysis module fileprobe calls (it is imported under a second name)
es = sys.modules[fp.getranges.__module__]

# the library call each data source loads a workbook with, as the analysis reaches it
LOADERS = {"xlsx": (es._excel.xl, "load_workbook"), "xls": (es._excel.xlrd, "open_workbook")}


def many_sheets(count):
    """Every fifth sheet empty; the others differ in width and height, odd ones with a
    title row."""
    sheets = {}
    for i in range(count):
        rows = []
        if i % 5 != 4:
            width = 1 + i % 4
            rows = [[i * 100 + r * 10 + c for c in range(width)] for r in range(1 + i % 3)]
            if i % 2:
                rows.insert(0, ["f%d_%d" % (i, c) for c in range(width)])
        sheets["s%d" % i] = rows
    return sheets


@pytest.fixture(autouse=True)
def nothing_kept(monkeypatch):
    monkeypatch.setattr(es, "_last", None)


@pytest.fixture
def loads(monkeypatch):
    """Count the loads of each kind of workbook."""
    counts = {}
    for kind, (library, name) in LOADERS.items():
        def counted(*args, _load=getattr(library, name), _kind=kind, **kwargs):
            counts[_kind] = counts.get(_kind, 0) + 1
            return _load(*args, **kwargs)
        monkeypatch.setattr(library, name, counted)
    return counts


def uncached(call, *args):
    es._last = None
    return call(*args)


@pytest.mark.parametrize("kind", ["xlsx", "xls"])
def test_inspection_loads_a_workbook_once(tmp_path, loads, kind, write_book, held_open):
    path = write_book(tmp_path / ("many." + kind), many_sheets(51))
    res = fp.inspectFile(path)
    assert loads == {kind: 1}
    assert held_open(path) == 0
    assert len(res) == 1 + 41
    assert res[2] == (("s1", "$A$1:$B$3"), 2, True, ["f1_0", "f1_1"])
    # the same as a load for each range gives
    each = [uncached(es.analyseRangeData, path, kind, r) for r in uncached(es.getranges, path, kind)]
    assert res == (kind,) + tuple(each)
    # and an unchanged file is not read again
    loads.clear()
    assert fp.inspectFile(path) == res and loads == {}


def test_a_workbook_asked_as_another_type_is_loaded_as_that_type(tmp_path, write_book):
    path = write_book(tmp_path / "book.xlsx", many_sheets(2))
    es.getranges(path, "xlsx")
    with pytest.raises(es._excel.xlrd.XLRDError):
        es.getranges(path, "xls")


NEW_CONTENT = {"s0": [["x"], [1], [2]]}


def change_file(path, change, tmp_path, write_book):
    if change == "rewritten":
        write_book(path, NEW_CONTENT)
    elif change == "replaced":
        os.replace(write_book(tmp_path / "new.xlsx", NEW_CONTENT), path)
    else:
        st = os.stat(path)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))


@pytest.mark.parametrize("change", ["rewritten", "replaced", "touched"])
def test_a_changed_file_is_read_again(tmp_path, loads, change, write_book):
    path = write_book(tmp_path / "book.xlsx", many_sheets(4))
    before = es.getranges(path, "xlsx")
    assert before[0] == ("s0", "$A$1:$A$1") and len(before) == 4
    change_file(path, change, tmp_path, write_book)
    after = es.getranges(path, "xlsx")
    if change == "touched":
        assert after == before
    else:
        assert after == [("s0", "$A$1:$A$3")]
        assert es.analyseRangeData(path, "xlsx", after[0]) == (after[0], 2, True, ["x"])
    assert loads == {"xlsx": 2}


@pytest.mark.parametrize("kind", ["xlsx", "xls"])
@pytest.mark.parametrize("name", ["report", "data.bin"])
def test_workbook_named_otherwise_is_read_by_content(tmp_path, kind, name, write_book):
    normal = write_book(tmp_path / ("book." + kind), many_sheets(3))
    expected = fp.inspectFile(normal, kind)
    assert len(expected) == 4
    path = str(tmp_path / name)
    shutil.copy(normal, path)
    assert es.getranges(path, kind) == [r[0] for r in expected[1:]]
    assert es.analyseRangeData(path, kind, expected[2][0]) == expected[2]
    assert fp.inspectFile(path, kind) == expected
    assert fp.inspectFile(path) == expected


@pytest.mark.parametrize("kind", ["xlsx", "xls"])
def test_broken_workbook_raises_and_keeps_nothing(tmp_path, kind, write_book, held_open):
    good = write_book(tmp_path / ("good." + kind), many_sheets(3))
    es.getranges(good, kind)
    path = tmp_path / ("bad." + kind)
    path.write_bytes(pathlib.Path(good).read_bytes()[:400])
    with pytest.raises(Exception) as info:
        es.getranges(str(path), kind)
    assert not isinstance(info.value, SystemError)
    assert es._last is None
    assert held_open(path) == 0
    with pytest.raises(type(info.value)):
        fp.inspectFile(str(path), kind)
    assert es._last is None
