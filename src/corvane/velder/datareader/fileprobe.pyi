from typing import Any

from _typeshed import StrPath

# The file-type lists come from the report module; inspectFile reads them through this
# module at call time.
from corvane.trainkit.reportbook import multiRangesType as multiRangesType, simpleRangeType as simpleRangeType

# True when python-magic could not be imported: file types then come from the name's
# extension alone.
KOmagic: bool

# "csv", "txt", "xls", "xlsx", or "unknown..." ("unknown", "unknown application",
# "unknown spreadsheet"); without python-magic, the name's extension.
def getfiletype(filename: StrPath, /) -> str: ...
# Each data block of a workbook as (sheet title, "$A$1:$C$9"); [] for delimited text,
# None for any other kind of file.
def getDataFileRanges(filename: StrPath, ftype: str = '') -> list[tuple[str, str]] | None: ...
# Delimited text: (ftype, data line count, whether titles come first, titles). A workbook:
# (range, data rows, titles first, field names) for the given range, else
# (ftype, one such tuple per data block...).
def inspectFile(filename: StrPath, ftype: str = '', range: Any = '', forceTitles: bool = False) -> tuple[Any, ...]: ...
def _selftest() -> None: ...
