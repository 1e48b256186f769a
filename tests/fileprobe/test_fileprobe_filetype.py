"""Loading fileprobe and telling a file's type, with and without python-magic."""
import inspect

import openpyxl
import pytest
import xlwt

import corvane.velder.datareader.fileprobe as fp


# --- loading -----------------------------------------------------------------

def test_module_namespace_holds_the_imported_names():
    import os

    import magic
    import trainkit.reportbook
    import velder.datareader.excelsource as excelsource

    assert fp.os is os
    assert fp.magic is magic and fp.KOmagic is False
    assert fp.getranges is excelsource.getranges
    assert fp.analyseRangeData is excelsource.analyseRangeData
    assert fp.simpleRangeType is trainkit.reportbook.simpleRangeType
    assert fp.multiRangesType is trainkit.reportbook.multiRangesType
    assert fp.simpleRangeType == ["csv", "txt"]


def test_signatures():
    sig = inspect.signature(fp.getfiletype)
    assert [(p.name, p.kind) for p in sig.parameters.values()] == [
        ("filename", inspect.Parameter.POSITIONAL_ONLY)]
    assert str(inspect.signature(fp.getDataFileRanges)) == "(filename, ftype='')"
    assert str(inspect.signature(fp.inspectFile)) == \
        "(filename, ftype='', range='', forceTitles=False)"


@pytest.mark.parametrize("call", [
    lambda: fp.getfiletype(),
    lambda: fp.getfiletype(filename="a.csv"),
    lambda: fp.getfiletype("a.csv", "b.csv"),
    lambda: fp.getDataFileRanges(),
    lambda: fp.getDataFileRanges("a", "csv", "x"),
    lambda: fp.inspectFile("a", "csv", "", False, "x"),
    lambda: fp.inspectFile("a", kind="csv"),
])
def test_bad_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_imports_in_a_fresh_interpreter(run_python):
    # Loads reportbook under its full name itself: a plain import is enough.
    res = run_python("""
        import corvane.velder.datareader.fileprobe as fp
        import velder.datareader.fileprobe as again
        import corvane.trainkit.reportbook as rb
        assert again is fp and fp.simpleRangeType is rb.simpleRangeType
        print(fp.KOmagic)
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout == "False\n"


@pytest.mark.parametrize("magic_source", [
    None,  # import magic raises ImportError
    "raise OSError('libmagic is broken')",
    "raise RuntimeError('anything else')",
])
def test_loads_without_python_magic(tmp_path, magic_source, run_python):
    if magic_source is None:
        block = "sys.modules['magic'] = None\n"
    else:
        (tmp_path / "magic.py").write_text(magic_source + "\n")
        block = ""
    res = run_python("""
        import corvane.velder.datareader.fileprobe as fp
        print(fp.KOmagic, hasattr(fp, 'magic'), repr(fp.getfiletype('/no/such/file.xlsx')))
    """, path=[tmp_path], setup=block)
    assert res.returncode == 0, res.stderr
    assert res.stdout == "True False 'xlsx'\n"


def test_does_not_load_when_the_range_analysis_is_missing(tmp_path, run_python):
    pkg = tmp_path / "velder" / "datareader"
    pkg.mkdir(parents=True)
    (tmp_path / "velder" / "__init__.py").write_text("")
    (pkg / "__init__.py").write_text("")
    (pkg / "excelsource.py").write_text("def getranges(filename, ftype):\n    return []\n")
    res = run_python("""
        try:
            import corvane.velder.datareader.fileprobe
        except ImportError as e:
            print('ImportError', e)
        import sys
        print('corvane.velder.datareader.fileprobe' in sys.modules)
    """, path=[tmp_path])
    assert res.returncode == 0, res.stderr
    first, second = res.stdout.splitlines()
    assert first.startswith("ImportError") and "analyseRangeData" in first
    assert second == "False"


# --- without python-magic: the extension of the name --------------------------

@pytest.mark.parametrize("name, expected", [
    ("data.csv", "csv"),
    ("/some/folder/DATA.CSV", "CSV"),
    ("book.xlsm", "xlsm"),
    ("archive/a.tar.gz", "gz"),
    ("noextension", ""),
    ("/home/user/.profile", ""),
    ("folder.d/file", ""),
    ("ends.with.dot.", ""),
    ("/no/such/folder/book.xls", "xls"),
    (None, "unknown"),
    (3, "unknown"),
])
def test_type_from_the_name(no_magic, name, expected):
    assert fp.getfiletype(name) == expected


def test_without_magic_the_file_is_never_opened(no_magic, monkeypatch):
    def no_open(*args):
        raise AssertionError("opened")
    monkeypatch.setattr(fp, "open", no_open, raising=False)
    assert fp.getfiletype("x.txt") == "txt"


def test_komagic_is_read_at_each_call(monkeypatch, fake_magic):
    monkeypatch.setattr(fp, "KOmagic", 1)
    assert fp.getfiletype("a.ods") == "ods"
    monkeypatch.setattr(fp, "KOmagic", 0)
    monkeypatch.setattr(fp, "magic", fake_magic("image/png"))
    assert fp.getfiletype("a.ods") == "unknown"


# --- with python-magic: real files -------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("a;b;c\n1;2;3\n4;5;6\n", "csv"),
    ("a\tb\n1\t2\n", "txt"),
    ("a;b\tc\n1;2\t3\n", "csv"),
    ("a;b;c\n1;2\n", "unknown"),
    ("a;b;c\n", "unknown"),
    ("a,b,c\n1,2,3\n4,5,6\n", "unknown"),
    ("a;b\r\n1;2\r\n", "csv"),
])
def test_text_files_with_magic(tmp_path, text, expected, write_text):
    assert fp.getfiletype(write_text(tmp_path / "data.dat", text)) == expected


def test_txt_name_with_semicolons(tmp_path, monkeypatch, write_text):
    name = write_text(tmp_path / "values.txt", "x;y\n1;2\n3;4\n")
    assert fp.getfiletype(name) == "csv"
    monkeypatch.setattr(fp, "KOmagic", True)
    assert fp.getfiletype(name) == "txt"


def test_workbooks_with_magic(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.append(["a", 1])
    wb.save(tmp_path / "book.xlsx")
    book = xlwt.Workbook()
    book.add_sheet("S").write(0, 0, "a")
    book.save(str(tmp_path / "book.xls"))
    assert fp.getfiletype(str(tmp_path / "book.xlsx")) == "xlsx"
    assert fp.getfiletype(str(tmp_path / "book.xls")) == "xls"


def test_missing_file_with_magic_raises_magic_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        fp.getfiletype(str(tmp_path / "missing.csv"))


# --- with python-magic: content types ----------------------------------------

@pytest.mark.parametrize("mime, expected", [
    ("application/vnd.ms-excel", "xls"),
    ("application/vnd.ms-excel.sheet.macroEnabled.12", "xls"),
    ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"),
    ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "xlsx"),
    ("application/vnd.oasis.opendocument.spreadsheet", "unknown spreadsheet"),
    ("application/zip", "unknown application"),
    ("image/png", "unknown"),
    ("inode/x-empty", "unknown"),
    # outside the type/subtype form
    ("application", "unknown application"),
    ("application/vnd", "unknown spreadsheet"),
])
def test_type_from_content_type(monkeypatch, mime, expected, fake_magic):
    fake = fake_magic(mime)
    monkeypatch.setattr(fp, "magic", fake)
    assert fp.getfiletype("/no/such/file") == expected
    assert fake.calls == [(("/no/such/file", True), {})]


@pytest.mark.parametrize("mime", ["text/plain", "text/csv"])
@pytest.mark.parametrize("text, expected", [
    ("a;b\n1;2\n", "csv"),
    ("a\tb\n1\t2\n", "txt"),
    ("a,b\n1,2\n", "unknown"),
])
def test_plain_and_csv_content_read_the_first_two_lines(tmp_path, monkeypatch, write_text, fake_magic,
                                                        mime, text, expected):
    monkeypatch.setattr(fp, "magic", fake_magic(mime))
    assert fp.getfiletype(write_text(tmp_path / "f", text)) == expected


def test_only_two_lines_are_read(tmp_path, monkeypatch, fake_magic):
    monkeypatch.setattr(fp, "magic", fake_magic("text/plain"))
    path = tmp_path / "f"
    # Undecodable bytes far past the second line are never read.
    path.write_bytes(b"a;b\n1;2\n" + b"3;4\n" * 50000 + b"\xff\xfe not text\n")
    assert fp.getfiletype(str(path)) == "csv"


def test_undecodable_text_raises(tmp_path, monkeypatch, fake_magic):
    monkeypatch.setattr(fp, "magic", fake_magic("text/plain"))
    path = tmp_path / "f"
    path.write_bytes(b"\xff\xfe\xfa;b\n")
    import locale
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default encoding")
    with pytest.raises(UnicodeDecodeError):
        fp.getfiletype(str(path))
