// A1 references: the module's exception classes and the six conversions between A1
// texts and 0-based (column, row) numbers.
//
// The conversions run on every read, so texts are scanned in place (core/a1.hpp), the
// column letters and small column numbers are made once, and recent cell texts are
// kept. They still call one another through the module's namespace, as module-level
// functions do, so a replaced function is the one called; only when the name still
// holds this module's own function is the call made directly.
#include "core/a1.hpp"
#include "excel/excel.hpp"

#include <cstring>
#include <initializer_list>

namespace excel {

namespace {

namespace a1 = core::a1;
using pyutil::steal;

// The functions as this module made them; a different object under the same name is a
// replacement and gets called instead.
struct Own {
    py::handle column_index_from_string, cellindexes, get_column_letter, get_cell_str;
} own;

// The names and constants the conversions use, made when the module loads (define_a1).
struct Names {
    py::handle column_index_from_string = pyutil::interned("column_index_from_string"),
               cellindexes = pyutil::interned("cellindexes"),
               get_column_letter = pyutil::interned("get_column_letter"),
               get_cell_str = pyutil::interned("get_cell_str"),
               exception = pyutil::interned("ColumnStringIndexException"), colon = pyutil::interned(":"),
               dollar = pyutil::interned("$"), one = py::int_(1).release(),
               max_column = py::int_(a1::max_column).release();
};
const Names& names() { return pyutil::kept<Names>(); }

// The module's namespace, where the functions are looked up at each call.
py::handle namespace_;

// The function bound to `name` now, borrowed: for the identity test against this
// module's own, and a call made before any other Python code runs.
py::handle current(py::handle name) { return pyutil::global_ref(namespace_, name); }

py::object one() { return py::reinterpret_borrow<py::object>(names().one); }

// ---------------------------------------------------------------------------
// Errors: the module's ColumnStringIndexException, looked up when raised.

[[noreturn]] void column_error(py::handle message) { pyutil::raise_with(current(names().exception), message); }

[[noreturn]] void column_error(a1::ColumnError e, py::handle upper) {
    switch (e) {
        case a1::ColumnError::not_letters:
            column_error(steal(PyUnicode_FromFormat("Column string must contain only characters A-Z: got %U",
                                                    upper.ptr())));
        case a1::ColumnError::too_long:
            column_error(py::str("Column string index can not be longer than 3 characters"));
        default:
            column_error(py::str("Column string index can not be empty"));
    }
}

[[noreturn]] void bounds_error(py::handle number) {
    column_error(steal(PyUnicode_FromFormat("Column index out of bounds: %S", number.ptr())));
}

// ---------------------------------------------------------------------------
// Texts and numbers made once.

py::object ascii_text(const char* s, Py_ssize_t len) {
    py::object out = steal(PyUnicode_New(len, 127));
    std::memcpy(PyUnicode_1BYTE_DATA(out.ptr()), s, static_cast<size_t>(len));
    return out;
}

// The letters of a 1-based column number within bounds.
py::object letters_of(long n) {
    static PyObject* made[a1::max_column + 1] = {};  // kept for the life of the process
    PyObject*& slot = made[n];
    if (!slot) {
        char buf[3];
        slot = ascii_text(buf, a1::column_letters(n, buf)).release().ptr();
    }
    return py::reinterpret_borrow<py::object>(slot);
}

// A 0-based column index as an int object; the ones that name a column are made once.
py::object column_int(long long c) {
    if (c < 0 || c >= a1::max_column) return steal(PyLong_FromLongLong(c));
    static PyObject* made[a1::max_column] = {};  // kept for the life of the process
    PyObject*& slot = made[c];
    if (!slot) slot = steal(PyLong_FromLongLong(c)).release().ptr();
    return py::reinterpret_borrow<py::object>(slot);
}

// Exact ints small enough for the arithmetic done in C++ (sums of a few of them).
bool summable(py::handle value, long long& out) {
    return pyutil::exact_int(value, out) && out > -(1LL << 60) && out < (1LL << 60);
}

// Run `fn` on a text's code points, whatever their storage width.
template <typename F>
auto with_chars(py::handle text, F&& fn) {
    const void* data = PyUnicode_DATA(text.ptr());
    switch (PyUnicode_KIND(text.ptr())) {
        case PyUnicode_1BYTE_KIND: return fn(static_cast<const Py_UCS1*>(data));
        case PyUnicode_2BYTE_KIND: return fn(static_cast<const Py_UCS2*>(data));
        default: return fn(static_cast<const Py_UCS4*>(data));
    }
}

py::object substring(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    return steal(PyUnicode_Substring(text.ptr(), start, end));
}

// Texts joined as str's own concatenation joins them (a piece that is no text fails
// with its TypeError): a replaced function may hand back anything.
py::object concat(std::initializer_list<py::handle> pieces) {
    py::object out;
    for (py::handle piece : pieces)
        out = out ? steal(PyUnicode_Concat(out.ptr(), piece.ptr())) : py::reinterpret_borrow<py::object>(piece);
    return out;
}

// The truth of a flag as `if flag:` asks it; a bool, the usual flag, is answered without
// a call (its truth is itself, and asking it runs nothing).
bool flag(py::handle value) { return PyBool_Check(value.ptr()) ? value.ptr() == Py_True : pyutil::truth(value); }

// Call a function found in the module's namespace; the name may be rebound during the
// call, so the object is held for its length (py::object does).
template <typename... Args>
py::object call_global(const py::object& fn, Args... args) {
    return pyutil::call(fn, args...);
}

// ---------------------------------------------------------------------------
// column_index_from_string

py::object column_index(py::handle column, py::handle fast_flag) {
    // Common case first: up to three ASCII letters need no upper-cased copy.
    if (PyUnicode_CheckExact(column.ptr()) && PyUnicode_IS_ASCII(column.ptr())) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(column.ptr());
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(column.ptr());
        if (n >= 1 && n <= 3) {
            Py_UCS1 up[3];
            bool letters = true;
            for (Py_ssize_t i = 0; i < n; ++i) {
                Py_UCS1 c = s[i];
                if (c >= 'a' && c <= 'z') c = static_cast<Py_UCS1>(c - 32);
                if (c < 'A' || c > 'Z') letters = false;
                up[i] = c;
            }
            if (letters) {
                flag(fast_flag);  // its truth is asked as in the general case
                long long out = 0;
                a1::column_index(up, static_cast<size_t>(n), true, out);
                return column_int(out);
            }
        }
    }
    py::object upper = column.attr("upper")();
    if (!PyUnicode_Check(upper.ptr())) {
        PyErr_Format(PyExc_TypeError, "column letters must be a text, not %.200s", Py_TYPE(upper.ptr())->tp_name);
        throw py::error_already_set();
    }
    bool fast = flag(fast_flag);
    long long out = 0;
    size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(upper.ptr()));
    a1::ColumnError e = with_chars(upper, [&](auto* s) { return a1::column_index(s, n, fast, out); });
    if (e != a1::ColumnError::none) column_error(e, upper);
    return column_int(out);
}

// ---------------------------------------------------------------------------
// cellindexes, on the piece [start, end) of a text

// The common case on the C API alone: an ASCII text naming a cell plainly, while the
// module's column_index_from_string is its own. A new (column, row) tuple, or null with
// no error set when the general path must judge the text.
PyObject* plain_cell_indexes(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    if (!PyUnicode_IS_ASCII(text)) return nullptr;
    const Py_UCS1* s = PyUnicode_1BYTE_DATA(text);
    if (end > start && s[start] == '$') ++start;
    a1::CellScan scan = a1::scan_cell(s + start, static_cast<size_t>(end - start));
    if (scan.no_line || !scan.row_simple || scan.row_number < 1 || scan.column_status != a1::ColumnError::none)
        return nullptr;
    PyObject* convert = PyDict_GetItemWithError(namespace_.ptr(), names().column_index_from_string.ptr());
    if (convert != own.column_index_from_string.ptr()) {
        PyErr_Clear();  // looked up again, with its error, on the general path
        return nullptr;
    }
    PyObject* row = PyLong_FromLongLong(scan.row_number - 1);
    if (!row) throw py::error_already_set();
    PyObject* out = PyTuple_New(2);
    if (!out) {
        Py_DECREF(row);
        throw py::error_already_set();
    }
    PyTuple_SET_ITEM(out, 0, column_int(scan.column).release().ptr());
    PyTuple_SET_ITEM(out, 1, row);
    return out;
}

py::object cell_indexes(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    if (PyObject* plain = plain_cell_indexes(text.ptr(), start, end)) return steal(plain);
    if (end > start && PyUnicode_READ_CHAR(text.ptr(), start) == '$') ++start;
    size_t n = static_cast<size_t>(end - start);
    a1::CellScan scan = with_chars(text, [&](auto* s) { return a1::scan_cell(s + start, n); });
    if (scan.no_line)
        column_error(steal(PyUnicode_FromFormat("no line indication in %U", substring(text, start, end).ptr())));

    py::handle convert = current(names().column_index_from_string);
    py::object column;
    if (convert.is(own.column_index_from_string)) {
        if (scan.column_status != a1::ColumnError::none) column_error(scan.column_status, py::none());
        column = column_int(scan.column);
    } else {
        py::object fn = py::reinterpret_borrow<py::object>(convert);  // held: the call may rebind the name
        column = call_global(fn, substring(text, start, start + static_cast<Py_ssize_t>(scan.letters)),
                             py::handle(Py_True));
    }

    py::object row;
    bool negative;
    if (scan.row_simple) {
        negative = scan.row_number < 1;
        if (!negative) row = steal(PyLong_FromLongLong(scan.row_number - 1));
    } else {
        // Anything but plain digits is judged by int(), signs and spaces included.
        py::object rest = substring(text, start + static_cast<Py_ssize_t>(scan.row_start), end);
        row = pyutil::sub(steal(PyLong_FromUnicodeObject(rest.ptr(), 10)), one());
        negative = pyutil::compare(row, py::int_(0), Py_LT);
    }
    if (negative)
        column_error(steal(PyUnicode_FromFormat("row value should be >0 in %U", substring(text, start, end).ptr())));
    return pyutil::tuple_of(std::move(column), std::move(row));
}

py::object cell_indexes(py::handle cellstr) {
    if (!PyUnicode_Check(cellstr.ptr())) {
        PyErr_Format(PyExc_TypeError, "cellindexes() argument must be str, not %.200s", Py_TYPE(cellstr.ptr())->tp_name);
        throw py::error_already_set();
    }
    return cell_indexes(cellstr, 0, PyUnicode_GET_LENGTH(cellstr.ptr()));
}

// cellindexes as the module names it now, on a piece of a text.
py::object call_cellindexes(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    py::handle found = current(names().cellindexes);
    if (found.is(own.cellindexes)) return cell_indexes(text, start, end);
    py::object fn = py::reinterpret_borrow<py::object>(found);
    return call_global(fn, substring(text, start, end));
}

py::object call_cellindexes(py::handle piece) {
    py::handle found = current(names().cellindexes);
    if (found.is(own.cellindexes)) return cell_indexes(piece);
    return call_global(py::reinterpret_borrow<py::object>(found), piece);
}

// ---------------------------------------------------------------------------
// get_column_letter

py::object column_letter(py::handle col_idx) {
    long long n = 0;
    if (PyLong_CheckExact(col_idx.ptr())) {
        if (!pyutil::exact_int(col_idx, n) || n < 1 || n > a1::max_column) bounds_error(col_idx);
        return letters_of(static_cast<long>(n));
    }
    // Anything else is compared the way `1 <= col_idx <= 18278` compares it.
    if (!pyutil::compare(one(), col_idx, Py_LE) || !pyutil::compare(col_idx, names().max_column, Py_LE))
        bounds_error(col_idx);
    // Within bounds only a whole number names a column; a fraction is refused. The
    // comparisons are the object's own and may not agree with its whole number: only a
    // number that names a column may reach the letters table.
    py::object index = pyutil::index(col_idx);
    if (!pyutil::exact_int(index, n) || n < 1 || n > a1::max_column) bounds_error(col_idx);
    return letters_of(static_cast<long>(n));
}

// `get_column_letter(col + 1)` as Python evaluates it: the name is looked up before the
// sum is made, so a replacement, or a number whose `+` rebinds the name, sees the order
// Python code would give it (tests/excel/test_callbacks_and_signatures.py checks it).
py::object call_column_letter_of_next(py::handle col) {
    py::object fn = py::reinterpret_borrow<py::object>(current(names().get_column_letter));
    py::object col1 = pyutil::add(col, one());
    if (fn.is(own.get_column_letter)) return column_letter(col1);
    return call_global(fn, col1);
}

// ---------------------------------------------------------------------------
// get_cell_str

// The general form, for numbers of any kind or a replaced get_column_letter.
py::object cell_str_general(py::handle row, py::handle col, py::handle fixed_flag) {
    py::object letters = call_column_letter_of_next(col);
    py::object digits = pyutil::str(pyutil::add(row, one()));
    py::handle dollar = names().dollar;
    if (flag(fixed_flag)) return concat({dollar, letters, dollar, digits});
    return concat({letters, digits});
}

// The cell text of whole numbers into `buf`; returns its length, or raises the
// bounds error.
int cell_text(long long row, long long col, bool fixed, char* buf) {
    if (col + 1 < 1 || col + 1 > a1::max_column) bounds_error(py::int_(col + 1));
    return a1::cell_text(static_cast<long>(col + 1), row + 1, fixed, buf);
}

// Recently made cell texts. The back-ends ask for the same few absolute cells again and
// again (corners of data ranges): a text asked again is found in about half the time of
// a call that makes it, while a text not asked recently costs about a tenth more than
// making it alone (bench/bench_a1.py, repeated and varied cells). Only get_cell_str uses
// it; the other conversions make their results each time.
struct CellTextSlot {
    long long row;
    long long col;
    bool fixed;
    PyObject* text;  // kept while in the slot
};
constexpr size_t cell_cache_size = 1024;
CellTextSlot cell_cache[cell_cache_size];

py::object cell_str(py::handle row, py::handle col, py::handle fixed_flag) {
    long long r = 0, c = 0;
    if (!current(names().get_column_letter).is(own.get_column_letter) || !summable(col, c) || !summable(row, r))
        return cell_str_general(row, col, fixed_flag);
    char buf[32];
    if (c + 1 < 1 || c + 1 > a1::max_column) cell_text(r, c, false, buf);  // raises the bounds error
    bool fixed = flag(fixed_flag);
    size_t h = (static_cast<size_t>(r) * 40503u + static_cast<size_t>(c) * 2u + static_cast<size_t>(fixed)) &
               (cell_cache_size - 1);
    CellTextSlot& slot = cell_cache[h];
    if (slot.text && slot.row == r && slot.col == c && slot.fixed == fixed)
        return py::reinterpret_borrow<py::object>(slot.text);
    py::object text = ascii_text(buf, a1::cell_text(static_cast<long>(c + 1), r + 1, fixed, buf));
    Py_XSETREF(slot.text, text.inc_ref().ptr());
    slot.row = r;
    slot.col = c;
    slot.fixed = fixed;
    return text;
}

// What get_cell_str takes for `fixed` when a call leaves it out: the default its
// declaration gives, read from there once the function is made.
py::handle fixed_default;

// This module's own get_cell_str given a row and a column only.
py::object own_cell_str(py::handle row, py::handle col) { return cell_str(row, col, fixed_default); }

// `get_cell_str(row + dr, col + dc)` as Python evaluates it: the name first, then the
// row sum, then the column sum; numbers whose `+` has effects see that order.
py::object call_cell_str_of_sums(py::handle row, py::handle dr, py::handle col, py::handle dc) {
    py::object fn = py::reinterpret_borrow<py::object>(current(names().get_cell_str));
    py::object row2 = pyutil::add(row, dr);
    py::object col2 = pyutil::add(col, dc);
    if (fn.is(own.get_cell_str)) return own_cell_str(row2, col2);
    return call_global(fn, row2, col2);
}

// ---------------------------------------------------------------------------
// get_range_str

py::object range_str(py::handle sizerow, py::handle sizecol, py::handle offsetrow, py::handle offsetcol) {
    long long sr, sc, orow, ocol;
    py::object cell_fn = py::reinterpret_borrow<py::object>(current(names().get_cell_str));
    py::handle letters_fn = current(names().get_column_letter);
    // Both corners as get_cell_str(row, col) gives them: without "$" while that is what
    // its `fixed` default asks for.
    if (cell_fn.is(own.get_cell_str) && letters_fn.is(own.get_column_letter) && fixed_default.ptr() == Py_False &&
        summable(sizerow, sr) && summable(sizecol, sc) && summable(offsetrow, orow) && summable(offsetcol, ocol)) {
        char buf[64];
        int first = cell_text(orow, ocol, false, buf);
        buf[first] = ':';
        int second = cell_text(orow + sr, ocol + sc, false, buf + first + 1);
        return ascii_text(buf, first + 1 + second);
    }
    py::object first = cell_fn.is(own.get_cell_str) ? own_cell_str(offsetrow, offsetcol)
                                                    : call_global(cell_fn, offsetrow, offsetcol);
    py::object second = call_cell_str_of_sums(offsetrow, sizerow, offsetcol, sizecol);
    return concat({first, names().colon, second});
}

// ---------------------------------------------------------------------------
// get_range_indexes

[[noreturn]] void no_second_corner(py::handle rangestr) {
    PyErr_Format(PyExc_IndexError, "range text must be two cell texts joined by ':', got %R", rangestr.ptr());
    throw py::error_already_set();
}

py::object range_indexes(py::handle rangestr) {
    if (PyUnicode_CheckExact(rangestr.ptr())) {
        size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(rangestr.ptr()));
        size_t c1 = 0, c2 = 0;
        with_chars(rangestr, [&](auto* s) {
            a1::find_colons(s, n, c1, c2);
            return 0;
        });
        const size_t npos = static_cast<size_t>(-1);
        Py_ssize_t end1 = c1 == npos ? static_cast<Py_ssize_t>(n) : static_cast<Py_ssize_t>(c1);
        py::object first = call_cellindexes(rangestr, 0, end1);
        if (c1 == npos) no_second_corner(rangestr);
        Py_ssize_t end2 = c2 == npos ? static_cast<Py_ssize_t>(n) : static_cast<Py_ssize_t>(c2);
        py::object second = call_cellindexes(rangestr, static_cast<Py_ssize_t>(c1) + 1, end2);
        return pyutil::tuple_of(std::move(first), std::move(second));
    }
    // Any other object is split by its own method, as a text would be.
    py::object pieces = rangestr.attr("split")(names().colon);
    py::object first = call_cellindexes(pyutil::steal(PySequence_GetItem(pieces.ptr(), 0)));
    Py_ssize_t count = PySequence_Size(pieces.ptr());
    if (count < 0) PyErr_Clear();
    if (count >= 0 && count < 2) no_second_corner(rangestr);
    py::object second = call_cellindexes(pyutil::steal(PySequence_GetItem(pieces.ptr(), 1)));
    return pyutil::tuple_of(std::move(first), std::move(second));
}

// ---------------------------------------------------------------------------
// The bodies of the module functions: one argument per parameter, a parameter the call
// left out reading as its declared default.

// A body on the C API whose work throws: the error becomes the pending Python error.
template <typename F>
PyObject* guarded(F&& work) {
    try {
        return work().release().ptr();
    } catch (...) {
        pyutil::restore_current_error();
        return nullptr;
    }
}

PyObject* column_index_body(pyutil::RawArgs a) {
    return guarded([&] { return column_index(a[0], a[1]); });
}
PyObject* cellindexes_body(pyutil::RawArgs a) {
    return guarded([&] { return cell_indexes(a[0]); });
}
PyObject* column_letter_body(pyutil::RawArgs a) {
    return guarded([&] { return column_letter(a[0]); });
}
PyObject* cell_str_body(pyutil::RawArgs a) {
    return guarded([&] { return cell_str(a[0], a[1], a[2]); });
}
PyObject* range_str_body(pyutil::RawArgs a) {
    return guarded([&] { return range_str(a[0], a[1], a[2], a[3]); });
}
PyObject* range_indexes_body(pyutil::RawArgs a) {
    return guarded([&] { return range_indexes(a[0]); });
}

}  // namespace

void define_exceptions(py::module_& m) {
    pyutil::make_exception(m, "CsvReadingError", "Error in reading csv file");
    pyutil::make_exception(m, "CellCoordinatesException", "Error for converting between numeric and A1-style cell references.");
    pyutil::make_exception(m, "ColumnStringIndexException", "Error for bad column names in A1-style cell references.");
}

void define_a1(pyutil::Definitions& defs) {
    pyutil::make_kept<Names>();
    namespace_ = PyModule_GetDict(module().ptr());
    py::handle no = Py_False;
    own.column_index_from_string = defs.raw_function<column_index_body>(
        "column_index_from_string", {"column", {"fast", no}},
        "Convert column letters into a 0-based column index.\n\n"
        "    The letters are upper-cased first; one to three letters A to Z are allowed:\n"
        "    A is 0, Z 25, AA 26, ZZ 701, AAA 702, ZZZ 18277.\n"
        "    With fast set, the test that every letter is a capital A to Z is skipped\n"
        "    (for callers that have already checked them).\n"
        "    ");
    own.cellindexes = defs.raw_function<cellindexes_body>("cellindexes", {"cellstr"},
                                                          "retrieve a cell indices from an Excel cell string\n    ");
    own.get_column_letter = defs.raw_function<column_letter_body>(
        "get_column_letter", {"col_idx"},
        "Convert a 1-based column number into its column letters.\n\n"
        "    Columns are limited to one to three letters A to Z (1 to 18278).\n"
        "    Each letter is formed from a digit 1 to 26 by adding 64 to reach its\n"
        "    character code: 1 gives A, 26 Z, 27 AA, 18278 ZZZ.\n"
        "    ");
    own.get_cell_str = defs.raw_function<cell_str_body>("get_cell_str", {"row", "col", {"fixed", no}},
                                                        "Compute Excel string for cell described\n    ");
    fixed_default = pyutil::declared_default<cell_str_body>("fixed");
    defs.raw_function<range_str_body>("get_range_str", {"sizerow", "sizecol", {"offsetrow", 0}, {"offsetcol", 0}},
                                      "Compute Excel string for range described\n    ");
    defs.raw_function<range_indexes_body>("get_range_indexes", {"rangestr"},
                                          "Retrieve topleft and bottomright indices from Excel string range.\n    ");
}

}  // namespace excel
