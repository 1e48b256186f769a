// Excel, reading side: construction, opening, the lookups that range resolution and
// row iteration rely on, field lists, data-block detection and defined names (xlsx
// through openpyxl).
#include "excel/backend.hpp"

#include <climits>
#include <string>

namespace excel {

namespace {

using namespace pybind11::literals;

PyObject* getcell_function = nullptr;

py::object xl() { return mod_attr("xl"); }

// An exact int that fits a long long; runs no Python code.
bool exact_int(py::handle obj, long long& out) {
    if (!PyLong_CheckExact(obj.ptr())) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

// A whole number that fits a long long: ints, and anything else the interpreter takes
// as one (`__index__`: numpy integers, bools). Floats are not whole numbers here.
bool small_int(py::handle obj, long long& out) {
    if (PyLong_CheckExact(obj.ptr())) return exact_int(obj, out);
    if (PyFloat_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) return false;
    PyObject* idx = PyNumber_Index(obj.ptr());
    if (!idx) {
        // not a number after all: whoever reads it next reports it
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return exact_int(py::reinterpret_steal<py::object>(idx), out);
}

bool less(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Whether the library's `cell` takes (row, col), asked with the comparisons it makes
// itself (`row < 1 or column < 1`, then `0 < row < 1048577`), so floats and other
// numbers pass or fail as they would there.
bool library_accepts(py::handle row, py::handle col) {
    static py::handle zero = py::int_(0).release(), one = py::int_(1).release(),
                      beyond = py::int_(1048577).release();
    if (less(row, one) || less(col, one)) return false;
    return less(zero, row) && less(row, beyond);
}

// openpyxl's limits: rows 1..1048576 are the positions its `cell` accepts.
constexpr long long max_library_row = 1048576;

// The stored cell at (row, col), or a null object.
py::object stored_cell(PyObject* cells, long long row, long long col) {
    py::tuple key = py::make_tuple(row, col);
    PyObject* cell = PyDict_GetItemWithError(cells, key.ptr());  // borrowed
    if (!cell && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(cell);
}

// The cell table of a plain openpyxl worksheet, or nullptr.
py::object cell_table(py::handle sheet) {
    PyObject* cells = PyObject_GetAttrString(sheet.ptr(), "_cells");
    if (!cells) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    py::object table = py::reinterpret_steal<py::object>(cells);
    if (!PyDict_CheckExact(table.ptr())) return py::object();
    return table;
}

bool empty_value(py::handle cell) {
    static Name name_value{"value"};
    PyObject* value = PyObject_GetAttr(cell.ptr(), name_value.get());
    if (!value) throw py::error_already_set();
    bool none = value == Py_None;
    Py_DECREF(value);
    return none;
}

// The list of defined-name objects: the old single list when the library has it;
// today's openpyxl keeps global names on the workbook and local ones on each sheet,
// listed here globals first, then each sheet's in sheet order.
py::object defined_name_list(py::handle workbook) {
    py::object names = workbook.attr("defined_names");
    if (py::hasattr(names, "definedName")) return names.attr("definedName");
    py::list out;
    for (py::handle item : names.attr("values")()) out.append(item);
    for (py::handle sheet : workbook.attr("worksheets")) {
        py::object local = py::getattr(sheet, "defined_names", py::none());
        if (local.is_none()) continue;
        for (py::handle item : local.attr("values")()) out.append(item);
    }
    return std::move(out);
}

py::object cell_str(long long row, long long col) {
    return mod_attr("get_cell_str")(row, col, true);
}

// (repr of the sheet, "first:last"), the corners' texts made in that order.
py::object block_pair(py::handle sheet, long long r0, long long c0, long long r1, long long c1) {
    py::str printable = py::repr(sheet);
    py::object first = cell_str(r0, c0);
    py::object last = cell_str(r1, c1);
    py::str text = py::str(first) + py::str(":") + py::str(last);
    return py::make_tuple(printable, text);
}

size_t count_items(py::handle seq) {
    Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n >= 0) return static_cast<size_t>(n);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    size_t count = 0;
    for (py::handle item : seq) {
        (void)item;
        ++count;
    }
    return count;
}

// Detection through the sheet's own `cell`, for sheets that keep no cell table (and
// index bases the table path does not cover): rows, then the first column down, then
// the last row rightwards.
py::object auto_range_by_cells(py::handle sheet, py::handle offrow, py::handle offcol) {
    size_t nrows, ncols;
    py::object cells = cell_table(sheet);
    if (cells) {
        // what the sheet's rows and columns would count, without making their cells
        bool empty = PyDict_Size(cells.ptr()) == 0;
        nrows = empty ? 0 : static_cast<size_t>(index_value(sheet.attr("max_row")));
        ncols = empty ? 0 : static_cast<size_t>(index_value(sheet.attr("max_column")));
    } else {
        nrows = count_items(sheet.attr("rows"));
        ncols = count_items(sheet.attr("columns"));
    }
    auto read_empty = [&](size_t r, size_t c) {
        py::object row = add(py::int_(r), offrow);
        py::object col = add(py::int_(c), offcol);
        py::object cell = xlsx_cell(sheet, row, col);  // an unstored position holds no value
        return !cell || py::getattr(cell, "value").is_none();
    };
    size_t r0 = 0, c0 = 0;
    bool found = false;
    for (size_t r = 0; r < nrows && !found; ++r)
        for (size_t c = 0; c < ncols && !found; ++c)
            if (!read_empty(r, c)) {
                r0 = r;
                c0 = c;
                found = true;
            }
    if (!found) return py::str("");
    size_t r1 = nrows - 1;
    for (size_t r = r0; r < nrows; ++r)
        if (read_empty(r, c0)) {
            r1 = r - 1;
            break;
        }
    size_t c1 = ncols - 1;
    for (size_t c = c0; c < ncols; ++c)
        if (read_empty(r1, c)) {
            c1 = c - 1;
            break;
        }
    return block_pair(sheet, r0, c0, r1, c1);
}

// Detection over the cells the sheet stores. The block's first value is the least
// (row, column) that holds a value; the walks stop at the first position without a
// value, and positions the sheet does not store hold none. The cost follows the
// stored cells, never the sheet's dimension, and nothing is added to the sheet.
py::object auto_range_by_table(py::handle sheet, PyObject* cells, long long offrow, long long offcol) {
    long long r0 = -1, c0 = -1;
    py::object corner = stored_cell(cells, offrow, offcol);
    if (corner && !empty_value(corner)) {
        r0 = offrow;
        c0 = offcol;
    } else {
        Py_ssize_t pos = 0;
        PyObject *key, *cell;
        while (PyDict_Next(cells, &pos, &key, &cell)) {
            if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) continue;
            long long r, c;
            if (!exact_int(PyTuple_GET_ITEM(key, 0), r) || !exact_int(PyTuple_GET_ITEM(key, 1), c)) continue;
            if (r < offrow || c < offcol) continue;
            if (r0 >= 0 && (r > r0 || (r == r0 && c >= c0))) continue;
            Py_INCREF(cell);  // reading `value` may run Python code
            py::object hold = py::reinterpret_steal<py::object>(cell);
            if (!empty_value(hold)) {
                r0 = r;
                c0 = c;
            }
        }
        if (r0 < 0) return py::str("");
    }
    long long r1 = r0;
    while (r1 < LLONG_MAX) {
        py::object cell = stored_cell(cells, r1 + 1, c0);
        if (!cell || empty_value(cell)) break;
        ++r1;
    }
    long long c1 = c0;
    while (c1 < LLONG_MAX) {
        py::object cell = stored_cell(cells, r1, c1 + 1);
        if (!cell || empty_value(cell)) break;
        ++c1;
    }
    return block_pair(sheet, r0 - offrow, c0 - offcol, r1 - offrow, c1 - offcol);
}

// ---------------------------------------------------------------------------
// Members.

void init(py::object self, py::object filename, py::object sheet, py::object load, py::object datafmt,
          py::object arange, py::object optimized_write, py::kwargs kwargs) {
    (void)sheet;
    mod_attr("ExcelMS").attr("__init__")(self, filename, "arange"_a = arange, "datafmt"_a = datafmt);
    if (compare(xl().attr("__version__"), py::str("2"), Py_GE)) {
        self.attr("offrow") = 1;
        self.attr("offcol") = 1;
    }
    self.attr("currow") = 0;
    self.attr("startcol") = 0;
    self.attr("curcol") = 0;
    self.attr("range") = arange;
    self.attr("datafmt") = datafmt;
    self.attr("optimized_write") = optimized_write;
    py::object exists = mod_attr("os").attr("path").attr("exists");
    if (!truth(exists(self.attr("filename")))) {
        self.attr("openNoFile")();
    } else if (truth(load)) {
        py::object header_only = kwargs.contains("headerOnly") ? py::object(kwargs["headerOnly"])
                                                               : py::object(py::bool_(false));
        self.attr("_load")(header_only);
    }
}

void open_no_file(py::object self) {
    py::object workbook_class = xl().attr("Workbook");
    py::object workbook;
    try {
        workbook = workbook_class("optimized_write"_a = self.attr("optimized_write"));
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
        workbook = workbook_class();  // today's openpyxl has no such option
    }
    self.attr("workbook") = workbook;
    if (truth(self.attr("optimized_write"))) self.attr("workbook").attr("create_sheet")();
    self.attr("defaultWorkSheet") = true;
    self.attr("worksheet") = self.attr("workbook").attr("active");
}

void load(py::object self, py::object headerOnly, py::object sheet) {
    (void)headerOnly;
    py::object load_workbook = xl().attr("load_workbook");
    py::dict kwargs;
    kwargs["filename"] = self.attr("filename");
    kwargs["data_only"] = true;
    self.attr("workbook") = load_releasing(load_workbook, py::tuple(), kwargs);
    self.attr("defaultWorkSheet") = false;
    self.attr("worksheet") = self.attr("workbook").attr("active");
    if (is_string(sheet)) {
        self.attr("defaultWorkSheet") = false;
        self.attr("worksheet").attr("title") = sheet;
    } else if (truth(sheet)) {
        bool first = true;
        for (py::handle title : sheet) {
            if (first) {
                self.attr("worksheet").attr("title") = title;
                self.attr("defaultWorkSheet") = false;
                first = false;
            } else {
                self.attr("workbook").attr("create_sheet")("title"_a = title);
            }
        }
    }
}

// The library's own cell: a position the sheet does not store yet is added to it, so a
// value written through the cell is kept.
py::object get_cell(py::object self, py::object sheet, py::object row, py::object col) {
    (void)self;
    return sheet.attr("cell")("row"_a = row, "column"_a = col);
}

py::object worksheets(py::object self) { return self.attr("workbook").attr("worksheets"); }

py::object get_sheet_by_name(py::object self, py::object wname) {
    return self.attr("workbook")[wname];
}

py::object get_field_list(py::object self, py::object arange, py::object full) {
    auto normalized = unpack(self.attr("get_worksheet_normalized_range")(arange), 2);
    py::object sheet = normalized[0];
    FieldRange block(mod_attr("get_range_indexes")(normalized[1]));
    py::list values;
    bool titles = true;
    for (py::handle j : block.columns()) {
        py::object row = add(block.first_row, self.attr("offrow"));
        py::object col = add(j, self.attr("offcol"));
        // a position the sheet does not store is an empty cell: no text, value None
        py::object cell = xlsx_cell(sheet, row, col);
        if (titles) titles = cell && xlsx_is_text_cell(cell);
        values.append(cell ? py::object(cell.attr("value")) : py::object(py::none()));
    }
    return field_list(values, titles, block.rows, full);
}

py::object get_auto_data_range(py::object self, py::object worksheet) {
    py::object sheet = worksheet;
    if (PyLong_Check(worksheet.ptr())) sheet = self.attr("worksheets")[worksheet];
    py::object offrow = self.attr("offrow");
    py::object offcol = self.attr("offcol");
    long long base_row, base_col;
    py::object cells = cell_table(sheet);
    if (cells && small_int(offrow, base_row) && small_int(offcol, base_col) && base_row >= 1 &&
        base_col >= 1 && base_row <= max_library_row && base_col <= max_library_row)
        return auto_range_by_table(sheet, cells.ptr(), base_row, base_col);
    return auto_range_by_cells(sheet, offrow, offcol);
}

py::object get_data_ranges(py::object self, py::object worksheetindex) {
    return data_ranges(self, worksheetindex, [&] { return self.attr("worksheets"); });
}

py::object get_named_ranges(py::object self) {
    py::object workbook;
    try {
        return self.attr("workbook").attr("defined_names").attr("definedName");
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
    }
    workbook = self.attr("workbook");
    if (py::hasattr(workbook, "get_named_ranges")) return workbook.attr("get_named_ranges")();
    return defined_name_list(workbook);
}

py::object range_names(py::object self) {
    py::list names;
    py::str filter("_FilterDatabase");
    for (py::handle defined : defined_name_list(self.attr("workbook"))) {
        py::object name = defined.attr("name");
        if (truth(name.attr("endswith")(filter))) continue;
        names.append(name);
    }
    return std::move(names);
}

py::object get_named_range(py::object self, py::object range_name) {
    for (py::handle defined : defined_name_list(self.attr("workbook")))
        if (compare(defined.attr("name"), range_name, Py_EQ)) return py::reinterpret_borrow<py::object>(defined);
    return py::none();
}

}  // namespace

// ---------------------------------------------------------------------------

py::object xlsx_cell(py::handle sheet, py::handle row, py::handle col) {
    static Name name_cells{"_cells"};
    PyObject* table = PyObject_GetAttr(sheet.ptr(), name_cells.get());
    if (!table) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    py::object cells = py::reinterpret_steal<py::object>(table);
    if (table && PyDict_CheckExact(table)) {
        long long r, c;
        bool accepted = small_int(row, r) && small_int(col, c)
                            ? r >= 1 && c >= 1 && r <= max_library_row
                            : library_accepts(row, col);
        if (accepted) {
            // the key as the library makes it: equal numbers find the same cell
            PyObject* key = PyTuple_Pack(2, row.ptr(), col.ptr());
            if (!key) throw py::error_already_set();
            PyObject* cell = PyDict_GetItemWithError(table, key);  // borrowed
            Py_DECREF(key);
            if (cell) return py::reinterpret_borrow<py::object>(cell);
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::object();
        }
    }
    // no cell table, or numbers the library rejects: its own error
    return sheet.attr("cell")("row"_a = row, "column"_a = col);
}

PyObject* xlsx_getcell_function() { return getcell_function; }

bool xlsx_is_text_cell(py::handle cell) {
    py::object data_type = cell.attr("data_type");
    PyObject* code = PyObject_GetAttrString(cell.ptr(), "TYPE_STRING");
    if (!code) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return compare(data_type, py::str("s"), Py_EQ);
    }
    return compare(data_type, py::reinterpret_steal<py::object>(code), Py_EQ);
}

void add_xlsx_members(pyutil::Members& members) {
    using pyutil::fast_method;
    py::handle none = Py_None, no = Py_False;
    members.add("Excel.__init__",
                backend_init("Excel.__init__",
                             "__init__(self, filename, sheet=None, load=False, datafmt=None, arange='', "
                             "optimized_write=False, **kwargs)\n--\n\n\n        Constructor Excel\n        ", &init));
    members.add("Excel.openNoFile", fast_method("Excel.openNoFile", "openNoFile(self)\n--\n\n", {"self"},
                                                &open_no_file));
    members.add("Excel._load", fast_method("Excel._load", "_load(self, headerOnly=False, sheet=None)\n--\n\n",
                                           {"self", {"headerOnly", no}, {"sheet", none}}, &load));
    members.add("Excel.getCell", getcell_method("Excel.getCell", &get_cell, getcell_function));
    members.add("Excel.worksheets", pyutil::fast_property("Excel.worksheets", &worksheets));
    members.add("Excel.get_sheet_by_name",
                fast_method("Excel.get_sheet_by_name", "get_sheet_by_name(self, wname)\n--\n\n",
                            {"self", "wname"}, &get_sheet_by_name));
    members.add("Excel.get_field_list",
                fast_method("Excel.get_field_list", "get_field_list(self, arange, full=False)\n--\n\n",
                            {"self", "arange", {"full", no}}, &get_field_list));
    members.add("Excel.get_auto_data_range",
                fast_method("Excel.get_auto_data_range", "get_auto_data_range(self, worksheet)\n--\n\n",
                            {"self", "worksheet"}, &get_auto_data_range));
    members.add("Excel.get_data_ranges",
                fast_method("Excel.get_data_ranges", "get_data_ranges(self, worksheetindex=-1)\n--\n\n",
                            {"self", {"worksheetindex", -1}}, &get_data_ranges));
    members.add("Excel.get_named_ranges", fast_method("Excel.get_named_ranges", "get_named_ranges(self)\n--\n\n",
                                                      {"self"}, &get_named_ranges));
    members.add("Excel.range_names",
                fast_method("Excel.range_names", "range_names(self)\n--\n\n", {"self"}, &range_names));
    members.add("Excel.get_named_range",
                fast_method("Excel.get_named_range", "get_named_range(self, range_name)\n--\n\n",
                            {"self", "range_name"}, &get_named_range));
}

}  // namespace excel
