// What the data sources need of today's spreadsheet libraries where those differ from
// the releases the module was first written for, each library in a namespace of its
// own. Failed loads of either are released here too. What the data sources read from
// inside the libraries is in library_internals.hpp.
#pragma once

#include "excel/excel.hpp"
#include "excel/library_internals.hpp"

namespace excel {

// Takes what the data sources need of the libraries, once, as the module loads: the
// names the adaptations use and the libraries' own internals (capture_library_internals).
void prepare_libraries();

namespace openpyxl {

// A new, empty workbook for a source whose file does not exist: `Workbook(optimized_write
// =...)` as older releases took it, else today's `Workbook()`.
py::object new_workbook(py::handle optimized_write);

// The workbook's defined-name objects: the old single list when the library has it;
// today's openpyxl keeps global names on the workbook and local ones on each sheet,
// listed here globals first, then each sheet's in sheet order.
py::object defined_names(py::handle workbook);

// The same, asked the old way first (`defined_names.definedName`, then
// `get_named_ranges()`), for the list a caller receives.
py::object named_ranges(py::handle workbook);

// `data_type == TYPE_STRING` for a cell; today's cells no longer carry TYPE_STRING, whose
// value is the type code "s".
bool is_text_cell(py::handle cell);

// The stored cell at 1-based library numbers, for the module's own reads: a position the
// sheet does not store gives a null object (an empty cell: value None, not text) and is
// not added, so reading never grows the sheet (a later save writes what was there).
// Numbers pass the library's own checks, whatever their type. A sheet whose `cell` is not
// the library's own read (a subclass's override, a replaced function), one that keeps no
// cell table, and numbers the library rejects go through the sheet's own `cell`.
py::object stored_cell(py::handle sheet, py::handle row, py::handle col);

// (min_col, min_row, max_col, max_row) of a range text, 1-based: what `iter_rows(range
// text)` walked before today's releases dropped that form.
py::object range_boundaries(py::handle text);

}  // namespace openpyxl

namespace xlrd {

// `sheet.cell(row, col)`
py::object cell(py::handle sheet, py::handle row, py::handle col);

}  // namespace xlrd

// Call `fn(*args, **kwargs)`, a library's load; on failure release what it left open
// (see release_failed_io) and let its error pass unchanged.
py::object load_releasing(py::handle fn, py::tuple args, py::dict kwargs);

// A library load (or save) that fails leaves its half-read file open: the zip archive
// and the member being parsed are locals of the traceback's frames (or attributes of a
// reader held there), and since Python 3.13 an XML parser that still holds the member
// is released only when the garbage collector runs. So each archive and member found
// there is closed, archives through their underlying file too, and the frames are
// cleared; the exception itself is unchanged.
void release_failed_io(py::error_already_set& e);

}  // namespace excel
