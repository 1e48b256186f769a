"""Files a back-end cannot read, one table over both: opening one raises an error of the
library or the interpreter, never a SystemError, and leaves nothing of the file open."""
import pathlib
import zipfile

import openpyxl
import pytest
import xlwt

DATA = [["t%d" % c for c in range(3)]] + [[r * 10 + c for c in range(3)] for r in range(1, 110)]

# Each back-end's reading class and a good book of its own kind, which some bad files are
# made from.
READERS = {"xls": "ExcelXP", "xlsx": "Excel"}
GOOD_BOOKS = {
    "xls": {"Data": DATA, "Gap": {"C3": "x"}, "Empty": {}},
    "xlsx": {"Data": DATA, "Empty": {}},
}


def truncated(size):
    """The first `size` bytes of the good book."""
    def make(path, good):
        path.write_bytes(good.read_bytes()[:size])
    return make


def broken_xml(path, good):
    """The good book with its first sheet's XML cut in half."""
    with zipfile.ZipFile(good) as zin, zipfile.ZipFile(path, "w") as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename.endswith("sheet1.xml"):
                data = data[: len(data) // 2]
            zout.writestr(info, data)


def text(path, good):
    path.write_text("a;b\n1;2\n")


def xls_content(path, good):
    wb = xlwt.Workbook()
    wb.add_sheet("S").write(0, 0, 1)
    wb.save(str(path))


def xlsx_content(path, good):
    openpyxl.Workbook().save(path)


def empty(path, good):
    path.write_bytes(b"")


BAD_FILES = {
    "xls": {"truncated": truncated(1500), "xlsx-content": xlsx_content, "text": text, "empty": empty},
    "xlsx": {"truncated": truncated(400), "broken-xml": broken_xml, "text": text, "xls-content": xls_content,
             "empty": empty},
}


@pytest.mark.parametrize("backend, kind", [(backend, kind) for backend, kinds in BAD_FILES.items() for kind in kinds])
def test_bad_files_raise_and_leave_nothing_open(excel_module, tmp_path, write_book, held_open, backend, kind):
    good = pathlib.Path(write_book(tmp_path / ("good." + backend), GOOD_BOOKS[backend]))
    path = tmp_path / ("bad." + backend)
    BAD_FILES[backend][kind](path, good)
    with pytest.raises(Exception) as info:
        getattr(excel_module, READERS[backend])(str(path), load=True)
    assert not isinstance(info.value, SystemError)
    assert held_open(path) == 0
