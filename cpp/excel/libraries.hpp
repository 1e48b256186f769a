// What the data sources need of today's spreadsheet libraries where those differ from
// the releases the module was first written for, each library in one place:
// openpyxl (openpyxl.cpp) and xlrd (xlrd.cpp). Failed loads of either are released
// here too.
#pragma once

#include "excel/excel.hpp"

namespace excel {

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

// The cell table of a plain worksheet ({(row, col): cell}, 1-based), or no object for
// a sheet that keeps none. `plain` (when given) tells whether the read ran no Python
// code: the library's own sheet type, read through its instance namespace.
py::object cell_table(py::handle sheet, bool* plain = nullptr);

// The stored cell at 1-based library numbers, for the module's own reads: a position the
// sheet does not store gives a null object (an empty cell: value None, not text) and is
// not added, so reading never grows the sheet (a later save writes what was there).
// Numbers pass the library's own checks, whatever their type; sheets that keep no cell
// table, and numbers the library rejects, go through the sheet's own `cell`.
py::object stored_cell(py::handle sheet, py::handle row, py::handle col);

// A reading position in a sheet's cell table, for reads that go through a range in
// order. The library stores a loaded sheet's cells row by row, so the cells of a range
// mostly follow one another in the table's order: each is taken from the entry after
// the one found before, and where that fails (a new row of a narrower range, say) the
// position is found by bisecting that order, once per row. An entry is taken only when
// its key is exactly the position asked for, so a table in any other order, or changed
// in between, gives the same cells through the ordinary lookup.
class TableCursor {
public:
    // The stored cell at 1-based (r, c), the numbers `row` and `col` (exact ints), or a
    // null object for an unstored position, as looking (row, col) up in `table` gives.
    py::object find(py::handle table, py::handle row, py::handle col, long long r, long long c);
    void reset() { *this = TableCursor(); }

private:
    PyObject* table_ = nullptr;  // compared only: which table `next_` is a position in
    Py_ssize_t next_ = -1;       // the entry after the last cell found; -1 none
    long long searched_row_ = -1;
    long long searches_lost_ = 0;  // searches that found nothing, less those that did
};

// `cell.value`; for the library's own cell type the stored value is read from its slot
// directly (its `value` is a property that returns that slot).
py::object cell_value(py::handle cell);

// Whether `cell` is of that type, so that reading its value runs no Python code.
bool is_plain_cell(py::handle cell);

// openpyxl's limits: rows 1..1048576 are the positions its `cell` accepts.
constexpr long long max_row = 1048576;

// (min_col, min_row, max_col, max_row) of a range text, 1-based: what `iter_rows(range
// text)` walked before today's releases dropped that form.
py::object range_boundaries(py::handle text);

}  // namespace openpyxl

namespace xlrd {

// `sheet.cell(row, col)`
py::object cell(py::handle sheet, py::handle row, py::handle col);

// The rows of values an xlrd sheet stores (`_cell_values`, a list of lists), which
// `sheet.cell(row, col).value` reads: only for the library's own sheet type, loaded
// without formatting information (with it, `cell` looks up more first), else no object.
py::object stored_values(py::handle sheet, bool* plain = nullptr);

// Row `row` (0 or more) of those values, or no object where it is not plainly there.
py::object stored_row(py::handle values, long long row);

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
