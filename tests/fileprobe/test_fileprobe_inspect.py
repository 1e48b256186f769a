"""Data file ranges and inspection: delimited text read here, workbooks through the
package's range analysis."""
import pytest

import corvane.velder.datareader.fileprobe as fp


# --- delimited text ------------------------------------------------------------

@pytest.mark.parametrize("ftype, text, force, expected", [
    ("csv", " alpha ; beta \n1;2\n3;4\n", False, (2, True, ["alpha", "beta"])),
    ("csv", "1;2\n3;4\n5;6\n", False, (3, False, [])),
    ("csv", "nan;inf;-1e3;.5;5.;+1E-3\n1;2;3;4;5;6\n", False, (2, False, [])),
    ("csv", "1,5;2\n1;2\n", False, (1, True, ["1,5", "2"])),
    ("csv", "1 000;2\n", False, (0, True, ["1 000", "2"])),
    ("csv", '"1";2\n', False, (0, True, ['"1"', "2"])),
    ("csv", "a;b;\n1;2;3\n", False, (1, True, ["a", "b", ""])),
    ("csv", "\n1;2\n\n3;4\n", False, (3, True, [""])),
    ("csv", "a;b\n1;2\n3;4", False, (2, True, ["a", "b"])),
    ("csv", "a\tb\n1\t2\n", False, (1, True, ["a\tb"])),
    ("txt", "x\ty\n1\t2\n", False, (1, True, ["x", "y"])),
    ("txt", "1;2\n3;4\n", False, (1, True, ["1;2"])),
    ("txt", "12.5\n3\n", False, (2, False, [])),
    ("csv", "", False, (0, False, [])),
    ("csv", "", True, (-1, True, [])),
    ("csv", "1;2\n3;4\n", True, (1, True, ["1", "2"])),
])
def test_delimited_text(tmp_path, ftype, text, force, expected, write_text):
    name = write_text(tmp_path / "data.any", text)
    assert fp.inspectFile(name, ftype, "", force) == (ftype,) + expected


@pytest.mark.parametrize("newline", ["\r\n", "\r"])
def test_line_ends_are_counted_as_text_mode_reads_them(tmp_path, newline, write_text):
    name = write_text(tmp_path / "d.csv", "a;b\n1;2\n3;4\n", newline=newline)
    assert fp.inspectFile(name, "csv") == ("csv", 2, True, ["a", "b"])


@pytest.mark.parametrize("newline", ["\n", "\r\n", "\r"])
@pytest.mark.parametrize("tail", ["", "last;line"])
def test_large_file_counts_like_line_iteration(tmp_path, newline, tail, write_text):
    # Lines of varying length, so that line ends fall across the reader's blocks.
    lines = ["t;u"] + ["%d;%s" % (i, "x" * (i % 17)) for i in range(60000)]
    name = write_text(tmp_path / "big.csv", "\n".join(lines) + "\n" + tail, newline=newline)
    with open(name) as f:
        expected = sum(1 for _ in f)
    assert fp.inspectFile(name, "csv") == ("csv", expected - 1, True, ["t", "u"])


def test_true_force_titles_comes_back_as_given(tmp_path, write_text):
    name = write_text(tmp_path / "n.csv", "1;2\n3;4\n")
    res = fp.inspectFile(name, "csv", forceTitles=1)
    assert res == ("csv", 1, 1, ["1", "2"]) and res[2] is not True
    res = fp.inspectFile(name, "csv", forceTitles=0)
    assert res == ("csv", 2, 0, []) and res[2] is not False


def test_range_is_ignored_for_delimited_text(tmp_path, monkeypatch, write_text):
    monkeypatch.setattr(fp, "analyseRangeData", None)
    name = write_text(tmp_path / "t.csv", "a;b\n1;2\n")
    assert fp.inspectFile(name, "csv", "$A$1:$B$2") == ("csv", 1, True, ["a", "b"])


def test_results_are_new_lists(tmp_path, write_text):
    name = write_text(tmp_path / "t.csv", "a;b\n1;2\n")
    first, second = fp.inspectFile(name, "csv"), fp.inspectFile(name, "csv")
    assert first[3] is not second[3]
    assert fp.inspectFile(name, "unknown application")[3] is not fp.inspectFile(name, "ods")[3]


def test_delimited_errors_propagate(tmp_path):
    with pytest.raises(FileNotFoundError):
        fp.inspectFile(str(tmp_path / "missing.csv"), "csv")
    bad = tmp_path / "bad.csv"
    bad.write_bytes(b"a;b\n" + b"1;2\n" * 100000 + b"\xff\n")
    import locale
    if locale.getpreferredencoding(False).lower().replace("-", "") == "utf8":
        with pytest.raises(UnicodeDecodeError):
            fp.inspectFile(str(bad), "csv")


def test_simple_types_are_read_at_each_call(tmp_path, monkeypatch, write_text):
    name = write_text(tmp_path / "t.dat", "a;b\n1;2\n")
    monkeypatch.setattr(fp, "simpleRangeType", ["csv", "txt", "dat"])
    assert fp.inspectFile(name, "dat") == ("dat", 1, True, ["a", "b"])


# --- other types ---------------------------------------------------------------

@pytest.mark.parametrize("ftype", ["unknown application", "unknown spreadsheet", "ods", "xlsm",
                                   "CSV", "XLSX"])
def test_other_types_give_an_empty_description(capsys, ftype):
    marker = object()
    res = fp.inspectFile("/no/such/file", ftype, "A1:B2", marker)
    assert res == (ftype, 0, marker, []) and res[2] is marker
    assert capsys.readouterr().out == ""


def test_unknown_type_prints_the_debug_line(capsys):
    assert fp.inspectFile("/no/such/file", "unknown") == ("unknown", 0, False, [])
    assert capsys.readouterr().out == "debug file /no/such/file -> typeunknown\n"


def test_detected_empty_type_asks_once(monkeypatch):
    calls = []

    def counting(filename):
        calls.append(filename)
        return ""
    monkeypatch.setattr(fp, "getfiletype", counting)
    assert fp.inspectFile("noext") == ("", 0, False, [])
    assert fp.getDataFileRanges("noext") is None
    assert calls == ["noext", "noext"]


# --- getDataFileRanges ---------------------------------------------------------

def test_data_file_ranges_by_type(monkeypatch):
    found = [("data", "$A$1:$B$3")]
    calls = []

    def getranges(*args, **kwargs):
        calls.append((args, kwargs))
        return found
    monkeypatch.setattr(fp, "getranges", getranges)
    first = fp.getDataFileRanges("/no/such.csv", "csv")
    assert first == [] and first is not fp.getDataFileRanges("/no/such.csv", "txt")
    for ftype in ("ods", "xlsm", "unknown", "XLS"):
        assert fp.getDataFileRanges("/no/such", ftype) is None
    assert fp.getDataFileRanges("b.xlsx", "xlsx") is found
    assert fp.getDataFileRanges("b.xls", ftype="xls") is found
    assert calls == [(("b.xlsx", "xlsx"), {}), (("b.xls", "xls"), {})]
    monkeypatch.setattr(fp, "getfiletype", lambda name: "xlsx")
    assert fp.getDataFileRanges("c.bin") is found


# --- workbooks, with the range analysis replaced ---------------------------------

@pytest.fixture
def analysis(monkeypatch):
    """Replaces the package's range analysis; records every call."""
    log = {"getranges": [], "analyse": [], "inspect": []}
    table = {}

    def getranges(filename, ftype):
        log["getranges"].append((filename, ftype))
        return table["ranges"]

    def analyseRangeData(filename, ftype, range):
        log["analyse"].append((filename, ftype, range))
        return table[range]

    original = fp.inspectFile

    def inspectFile(*args, **kwargs):
        log["inspect"].append((args, kwargs))
        return original(*args, **kwargs)

    monkeypatch.setattr(fp, "getranges", getranges)
    monkeypatch.setattr(fp, "analyseRangeData", analyseRangeData)
    monkeypatch.setattr(fp, "inspectFile", inspectFile)
    return original, table, log


def test_every_range_is_described(analysis):
    inspect_file, table, log = analysis
    table.update({"ranges": ["r1", "", None, "r2"], "r1": ["x", 10, True], "r2": iter(("y", 4))})
    res = inspect_file("book.xlsx", "xlsx", "", "force")
    assert res == ("xlsx", ("r1", 10, True), ("r2", 4))
    assert log["getranges"] == [("book.xlsx", "xlsx")]
    assert log["analyse"] == [("book.xlsx", "xlsx", "r1"), ("book.xlsx", "xlsx", "r2")]
    # each range goes through the module's inspectFile, with the caller's forceTitles
    assert log["inspect"] == [(("book.xlsx", "xlsx", "r1", "force"), {}),
                              (("book.xlsx", "xlsx", "r2", "force"), {})]


def test_given_range_returns_the_analysis_unchanged(analysis):
    inspect_file, table, log = analysis
    answer = object()
    table["A1:B2"] = answer
    assert inspect_file("b.xls", "xls", "A1:B2") is answer
    assert log["getranges"] == []


def test_workbook_without_ranges(analysis):
    inspect_file, table, _ = analysis
    table["ranges"] = []
    assert inspect_file("b.xls", "xls") == ("xls",)


@pytest.mark.parametrize("ranges, analysed, error", [
    (None, None, TypeError),
    (["r"], 5, TypeError),
    (["r"], (), IndexError),
])
def test_bad_range_analysis(analysis, ranges, analysed, error):
    inspect_file, table, _ = analysis
    table.update({"ranges": ranges, "r": analysed})
    with pytest.raises(error):
        inspect_file("b.xlsx", "xlsx")


@pytest.mark.parametrize("call", [
    lambda name: fp.getfiletype(name),
    lambda name: fp.inspectFile(name, "csv"),
])
def test_file_is_closed_when_reading_fails(tmp_path, monkeypatch, call, fake_magic):
    import locale
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default encoding")
    opened = []

    def recording_open(*args):
        f = open(*args)
        opened.append(f)
        return f
    monkeypatch.setattr(fp, "open", recording_open, raising=False)
    monkeypatch.setattr(fp, "magic", fake_magic("text/plain"))
    bad = tmp_path / "bad"
    bad.write_bytes(b"\xff;\xfe\n")
    with pytest.raises(UnicodeDecodeError):
        call(str(bad))
    assert len(opened) == 1 and opened[0].closed
