"""Data ranges of workbooks, as the package's file inspection asks for them.

``getranges(filename, ftype)`` lists the data block of each sheet that holds data, as a
(sheet title, range text) pair that the data sources accept as a range reference;
``analyseRangeData(filename, ftype, range)`` describes one range as
(range, data row count, whether the first row holds titles, field names).
"""
import os

from corvane.velder.datareader import _excel


class _Workbook(_excel.Excel):
    """The xlsx data source, read from the file's content whatever its name: openpyxl
    refuses a file name without an xlsx extension, never an open file."""

    def _load(self, headerOnly=False):
        with open(self.filename, "rb") as f:
            self.workbook = _excel.xl.load_workbook(f, data_only=True)
        self.defaultWorkSheet = False
        self.worksheet = self.workbook.active


# Inspecting a workbook asks for its ranges, then for each range on its own: the last
# source opened serves them all instead of loading the workbook once per range. It is
# ((real path, type), file identity, source); a load reads the whole file and keeps
# nothing open on disk.
_last = None


def _identity(path):
    st = os.stat(path)
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _open(filename, ftype):
    global _last
    path = os.path.expanduser(filename)
    # The data sources start an empty workbook for a missing file; here that would
    # describe a file that is not there.
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", filename)
    key = (os.path.realpath(path), ftype)
    identity = _identity(path)
    if _last is not None and _last[:2] == (key, identity):
        return _last[2]
    # dropped first, so two workbooks are never held at once and a failed load leaves
    # nothing behind
    _last = None
    source = (_excel.ExcelXP if ftype == "xls" else _Workbook)(path, load=True)
    # a file changed while it was read is read again next time
    if _identity(path) == identity:
        _last = (key, identity, source)
    return source


def _title(sheet):
    title = getattr(sheet, "title", None)
    return sheet.name if title is None else title


def getranges(filename, ftype):
    """The data ranges of a workbook: one (sheet title, "$A$1:$C$9") pair per sheet that
    holds data, in sheet order."""
    source = _open(filename, ftype)
    ranges = []
    for sheet in source.worksheets:
        found = source.get_auto_data_range(sheet)
        if found:
            ranges.append((_title(sheet), found[1]))
    return ranges


def analyseRangeData(filename, ftype, range):
    """(range, data rows, titles first, field names) of one range of a workbook; without a
    title row the field names are the generated ones."""
    source = _open(filename, ftype)
    names, titlerows, rows = source.get_field_list(range, True)
    return (range, rows - titlerows, bool(titlerows), list(names))
