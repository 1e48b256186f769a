// What the data sources read from inside openpyxl and xlrd instead of going through
// their public calls: the only place that knows those libraries' private members. Each
// item says why reading it gives what the public call gives. What differs between
// library releases in their public interfaces is adapted in libraries.hpp instead.
//
// The library's own classes and functions are taken when the module loads
// (`capture_library_internals`). A reader here serves only while the library reads as
// its own: the functions a public read would run are the ones taken then (a subclass
// that overrides them, a function or property replaced on the class, an instance
// attribute that shadows one, a lookup hook all end that). One function per library says
// so for a sheet and gives the stores its values are read from (`openpyxl::own_values`,
// `xlrd::own_values`); it walks each class's method order once (pyutil::class_members)
// and runs no Python code: a namespace with a key that is not an exact str, whose
// comparison could run some, ends it too (pyutil/namespaces.hpp). Otherwise it gives no
// object and the caller takes the public call. A release that no longer has one of these
// members, or has it in another form, leaves that capture empty and every read goes the
// public way; the test file tests/excel/test_library_internals.py states the same facts
// of the installed releases, so such a release fails there first.
//
// Internals read:
// - openpyxl `Worksheet._cells`: the dict {(row, column): cell} that `Worksheet.cell`
//   (through `_get_cell`) looks a position up in; a position it lacks gets a new empty
//   cell there, whose value is None, so reading the dict gives the same value without
//   adding the cell.
// - the order of `_cells` in a loaded sheet: the reader adds cells row by row, left to
//   right, so a range's cells mostly follow one another in the dict's order. Only a
//   hint: every entry taken is checked to be exactly the position asked for.
// - CPython's dict positions, which the table cursor bisects: this relies on behaviour
//   the interpreter does not document. Documented is only that PyDict_Next walks a dict
//   from position 0 on; the cursor also relies on a position being the index of an entry
//   in insertion order (removed entries leave holes that PyDict_Next skips) and on any
//   position being accepted (one past the entries gives none). The test of the library
//   internals states both of the running interpreter, so a release that changes them
//   fails there; as every entry taken is checked, a changed order would cost speed only.
// - openpyxl `Cell._value`: the slot that the property `Cell.value` returns.
// - xlrd `Sheet._cell_values`: the rows of values (a list of lists) that `Sheet.cell`
//   builds its `Cell` from (`Cell(_cell_types[r][c], _cell_values[r][c], xf)`; the
//   reader fills `_cell_types` alongside, row by row); read only without formatting
//   information (with it, `cell` first calls `cell_xf_index`, which may fail).
#pragma once

#include "excel/excel.hpp"

namespace excel {

// Takes the libraries' own classes and functions, once, as the module loads.
void capture_library_internals();

namespace openpyxl {

// Rows 1..1048576 are the positions the library's `cell` accepts.
constexpr long long max_row = 1048576;

// The cell table of a worksheet ({(row, col): cell}, 1-based), read the ordinary way,
// or no object for a sheet that keeps none (or keeps something else there).
py::object cell_table(py::handle sheet);

// The cell table of `sheet` when `sheet.cell(row=, column=)` is the library's own read
// of it: the ordinary attribute lookup, `cell` and `_get_cell` resolving to the library's
// functions and shadowed by none on the instance, `_cells` an exact dict in the
// instance's namespace that no class defines. Else no object. Runs no Python code.
// `instance` is the sheet's namespace as pyutil::instance_dict made it: a check that reads
// other namespaces as well makes them all first and hands it over, so that this call
// allocates nothing, and reads no namespace but the one the check made.
py::object own_table(py::handle sheet, py::handle instance);
// The same for a caller that reads no other namespace: the sheet's is made here, which
// may allocate the first time.
py::object own_table(py::handle sheet);

// Whether the library's own cell class keeps its own `value` property, so that a cell of
// exactly that class reads its value from the `_value` slot (plain_cell_value). Runs no
// Python code.
bool own_cell_values();

// The cell table of `sheet`, whose namespace as made is `instance`, when the values of its
// cells are the library's own reads of it: own_table, and the cell class's own `value`
// (own_cell_values). Else no object. Runs no Python code and allocates nothing.
py::object own_values(py::handle sheet, py::handle instance);

// `cell.value`: the `_value` slot read directly for the library's own cell class while
// its `value` is the library's own property; anything else reads the attribute.
py::object cell_value(py::handle cell);

// Whether `cell` is of the library's own cell class, whose value, while the class keeps
// its own `value` property (own_cell_values), plain_cell_value reads without running
// Python code.
bool is_plain_cell(py::handle cell);
py::object plain_cell_value(py::handle cell);

// A reading position in a cell table, for reads that go through a range row by row.
// A loaded sheet's table holds its cells row by row, so each cell of a range is mostly
// the entry after the one found before, and where that fails (a new row of a narrower
// range, say) the position is found by bisecting that order, once per row. An entry is
// taken only when its key is exactly the position asked for; anything else is looked up
// the ordinary way, so a table in any other order, or changed in between, reads the same.
class TableCursor {
public:
    // Entries tried after the last one found before bisecting: a row of a range that
    // is narrower than the sheet begins a few entries further on.
    static constexpr int entries_ahead = 32;
    // Bisections that found nothing, less those that found the cell, after which the
    // table is taken to be in no such order and bisecting stops.
    static constexpr long long searches_lost_limit = 32;

    struct Found {
        py::object cell;        // the stored cell, or no object for an unstored position
        bool may_have_run_code;  // the ordinary lookup was made, which may compare foreign keys
    };

    // The stored cell at 1-based (r, c), as looking (r, c) up in `table` (an exact dict)
    // gives.
    Found find(py::handle table, long long r, long long c);

private:
    PyObject* table_ = nullptr;  // compared only: which table `next_` is a position in
    Py_ssize_t next_ = -1;       // the entry after the last cell found; -1 none
    long long searched_row_ = -1;
    long long searches_lost_ = 0;
};

}  // namespace openpyxl

namespace xlrd {

// The rows of values of `sheet` when `sheet.cell(r, c).value` is the library's own read
// of them: the ordinary attribute lookup, `cell` the library's function (not shadowed on
// the instance), the `Cell` it makes the library's class with its own `__init__` and
// `value`, no formatting information, `_cell_values` an exact list in the instance's
// namespace `instance` (the sheet's, as pyutil::instance_dict made it) that no class
// defines. Else no object. Runs no Python code and allocates nothing.
py::object own_values(py::handle sheet, py::handle instance);

}  // namespace xlrd

}  // namespace excel
