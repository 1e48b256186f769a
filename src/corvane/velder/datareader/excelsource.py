"""Data ranges of workbooks, as the package's file inspection asks for them.

``getranges(filename, ftype)`` lists the data block of each sheet that holds data, as a
(sheet title, range text) pair that the data sources accept as a range reference;
``analyseRangeData(filename, ftype, range)`` describes one range as
(range, data row count, whether the first row holds titles, field names).
"""
import os

from corvane.velder.datareader import _excel


def _open(filename, ftype):
    path = os.path.expanduser(filename)
    # The data sources start an empty workbook for a missing file; here that would
    # describe a file that is not there.
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", filename)
    return (_excel.ExcelXP if ftype == "xls" else _excel.Excel)(path, load=True)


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
