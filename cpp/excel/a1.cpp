// A1 references: the module's exception classes and the six conversions between A1
// texts and 0-based (column, row) numbers.
//
// The conversions run on every read, so they are written against the interpreter's C
// interface: arguments come straight from the call, texts are scanned in place and the
// column letters are made once. They still call one another through the module, as
// module-level functions do, so a replaced function is the one called.
#include <climits>

#include "core/a1.hpp"
#include "excel/excel.hpp"
#include "pyutil/fastcall.hpp"

namespace excel {

namespace {

namespace a1 = core::a1;

PyObject* g_dict = nullptr;  // the module's namespace; the module lives for the process

// Interned names and small constants, made once.
PyObject* s_column_index_from_string = nullptr;
PyObject* s_cellindexes = nullptr;
PyObject* s_get_column_letter = nullptr;
PyObject* s_get_cell_str = nullptr;
PyObject* s_exception = nullptr;
PyObject* s_upper = nullptr;
PyObject* s_split = nullptr;
PyObject* s_colon = nullptr;
PyObject* k_one = nullptr;
PyObject* k_zero = nullptr;
PyObject* k_max_column = nullptr;

// The functions as this module made them; a different object under the same name is a
// replacement and gets called instead.
PyObject* f_column_index_from_string = nullptr;
PyObject* f_cellindexes = nullptr;
PyObject* f_get_column_letter = nullptr;
PyObject* f_get_cell_str = nullptr;

PyObject* letters_cache[a1::max_column + 1];
PyObject* column_cache[a1::max_column];

// Recently made cell texts. The back-ends ask for the same few absolute cells again and
// again (corners of data ranges), and making a text costs more than finding it.
struct CellTextSlot {
    long long row;
    long long col;
    bool fixed;
    PyObject* text;
};
constexpr size_t cell_cache_size = 1024;
CellTextSlot cell_cache[cell_cache_size];

// A module-level name, looked up at call time. Borrowed reference.
PyObject* global(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(g_dict, name);
    if (!v && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return v;
}

// Call a function found with `global`: the module's namespace holds it only until the
// call itself may rebind the name, so it is held for the length of the call.
PyObject* call_held(PyObject* fn, PyObject* const* args, size_t n) {
    Py_INCREF(fn);
    PyObject* out = PyObject_Vectorcall(fn, args, n, nullptr);
    Py_DECREF(fn);
    return out;
}

// Raise the module's ColumnStringIndexException with `message` (consumed) as its only
// argument. Always returns nullptr.
PyObject* column_error(PyObject* message) {
    if (!message) return nullptr;
    PyObject* cls = global(s_exception);
    if (cls) PyErr_SetObject(cls, message);
    Py_DECREF(message);
    return nullptr;
}

PyObject* column_error(a1::ColumnError e, PyObject* upper) {
    switch (e) {
        case a1::ColumnError::not_letters:
            return column_error(PyUnicode_FromFormat(
                "Column string must contain only characters A-Z: got %U", upper));
        case a1::ColumnError::too_long:
            return column_error(
                PyUnicode_FromString("Column string index can not be longer than 3 characters"));
        default:
            return column_error(PyUnicode_FromString("Column string index can not be empty"));
    }
}

PyObject* bounds_error(PyObject* number) {
    return column_error(PyUnicode_FromFormat("Column index out of bounds: %S", number));
}

// An ASCII text of `len` characters.
PyObject* ascii_text(const char* s, Py_ssize_t len) {
    PyObject* out = PyUnicode_New(len, 127);
    if (out) std::memcpy(PyUnicode_1BYTE_DATA(out), s, static_cast<size_t>(len));
    return out;
}

// The letters of a 1-based column number within bounds. New reference.
PyObject* letters_of(long n) {
    PyObject*& slot = letters_cache[n];
    if (!slot) {
        char buf[3];
        int len = a1::column_letters(n, buf);
        slot = ascii_text(buf, len);
        if (!slot) return nullptr;
    }
    Py_INCREF(slot);
    return slot;
}

// A 0-based column index as an int object; the ones that name a column are made once.
PyObject* column_int(long long c) {
    if (c < 0 || c >= a1::max_column) return PyLong_FromLongLong(c);
    PyObject*& slot = column_cache[c];
    if (!slot) {
        slot = PyLong_FromLongLong(c);
        if (!slot) return nullptr;
    }
    Py_INCREF(slot);
    return slot;
}

// Run `fn` on a text's code points, whatever their storage width.
template <typename F>
auto with_chars(PyObject* text, F&& fn) {
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return fn(static_cast<const Py_UCS1*>(data));
        case PyUnicode_2BYTE_KIND: return fn(static_cast<const Py_UCS2*>(data));
        default: return fn(static_cast<const Py_UCS4*>(data));
    }
}

int truth(PyObject* flag) {
    if (!flag || flag == Py_False || flag == Py_None) return 0;
    if (flag == Py_True) return 1;
    return PyObject_IsTrue(flag);
}

// ---------------------------------------------------------------------------
// column_index_from_string

PyObject* column_index(PyObject* column, PyObject* fast_flag) {
    // Common case first: up to three ASCII letters need no upper-cased copy.
    if (PyUnicode_CheckExact(column) && PyUnicode_IS_ASCII(column)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(column);
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(column);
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
                if (truth(fast_flag) < 0) return nullptr;
                long long out = 0;
                a1::column_index(up, static_cast<size_t>(n), true, out);
                return column_int(out);
            }
        }
    }
    PyObject* upper = PyObject_CallMethodNoArgs(column, s_upper);
    if (!upper) return nullptr;
    if (!PyUnicode_Check(upper)) {
        PyErr_Format(PyExc_TypeError, "column letters must be a text, not %.200s",
                     Py_TYPE(upper)->tp_name);
        Py_DECREF(upper);
        return nullptr;
    }
    int fast = truth(fast_flag);
    if (fast < 0) {
        Py_DECREF(upper);
        return nullptr;
    }
    long long out = 0;
    size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(upper));
    a1::ColumnError e = with_chars(upper, [&](auto* s) { return a1::column_index(s, n, fast != 0, out); });
    PyObject* result = e == a1::ColumnError::none ? column_int(out) : column_error(e, upper);
    Py_DECREF(upper);
    return result;
}

// A new tuple of the two, which it takes over; either null gives null.
PyObject* pair(PyObject* first, PyObject* second) {
    if (!first || !second) {
        Py_XDECREF(first);
        Py_XDECREF(second);
        return nullptr;
    }
    PyObject* out = PyTuple_New(2);
    if (!out) {
        Py_DECREF(first);
        Py_DECREF(second);
        return nullptr;
    }
    PyTuple_SET_ITEM(out, 0, first);
    PyTuple_SET_ITEM(out, 1, second);
    return out;
}

// ---------------------------------------------------------------------------
// cellindexes, on the piece [start, end) of a text

PyObject* cell_indexes(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    if (end > start && PyUnicode_READ_CHAR(text, start) == '$') ++start;
    size_t n = static_cast<size_t>(end - start);
    a1::CellScan scan = with_chars(text, [&](auto* s) { return a1::scan_cell(s + start, n); });
    if (scan.no_line) {
        PyObject* shown = PyUnicode_Substring(text, start, end);
        if (!shown) return nullptr;
        PyObject* msg = PyUnicode_FromFormat("no line indication in %U", shown);
        Py_DECREF(shown);
        return column_error(msg);
    }

    PyObject* conv = global(s_column_index_from_string);
    if (!conv) return nullptr;
    PyObject* column;
    if (conv == f_column_index_from_string) {
        if (scan.column_status != a1::ColumnError::none) return column_error(scan.column_status, nullptr);
        column = column_int(scan.column);
    } else {
        PyObject* letters = PyUnicode_Substring(text, start, start + static_cast<Py_ssize_t>(scan.letters));
        if (!letters) return nullptr;
        PyObject* args[2] = {letters, Py_True};
        column = call_held(conv, args, 2);
        Py_DECREF(letters);
    }
    if (!column) return nullptr;

    PyObject* row;
    bool negative;
    if (scan.row_simple) {
        negative = scan.row_number < 1;
        row = negative ? nullptr : PyLong_FromLongLong(scan.row_number - 1);
        if (!negative && !row) {
            Py_DECREF(column);
            return nullptr;
        }
    } else {
        // Anything but plain digits is judged by int(), signs and spaces included.
        PyObject* rest = PyUnicode_Substring(text, start + static_cast<Py_ssize_t>(scan.row_start), end);
        PyObject* number = rest ? PyLong_FromUnicodeObject(rest, 10) : nullptr;
        Py_XDECREF(rest);
        row = number ? PyNumber_Subtract(number, k_one) : nullptr;
        Py_XDECREF(number);
        int below = row ? PyObject_RichCompareBool(row, k_zero, Py_LT) : -1;
        if (below < 0) {
            Py_XDECREF(row);
            Py_DECREF(column);
            return nullptr;
        }
        negative = below == 1;
    }
    if (negative) {
        Py_XDECREF(row);
        Py_DECREF(column);
        PyObject* shown = PyUnicode_Substring(text, start, end);
        if (!shown) return nullptr;
        PyObject* msg = PyUnicode_FromFormat("row value should be >0 in %U", shown);
        Py_DECREF(shown);
        return column_error(msg);
    }
    return pair(column, row);
}

PyObject* cell_indexes(PyObject* cellstr) {
    if (!PyUnicode_Check(cellstr)) {
        PyErr_Format(PyExc_TypeError, "cellindexes() argument must be str, not %.200s",
                     Py_TYPE(cellstr)->tp_name);
        return nullptr;
    }
    return cell_indexes(cellstr, 0, PyUnicode_GET_LENGTH(cellstr));
}

// cellindexes as the module names it now, on a piece of a text.
PyObject* call_cellindexes(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    PyObject* fn = global(s_cellindexes);
    if (!fn) return nullptr;
    if (fn == f_cellindexes) return cell_indexes(text, start, end);
    PyObject* piece = PyUnicode_Substring(text, start, end);
    if (!piece) return nullptr;
    PyObject* out = call_held(fn, &piece, 1);
    Py_DECREF(piece);
    return out;
}

PyObject* call_cellindexes(PyObject* piece) {
    PyObject* fn = global(s_cellindexes);
    if (!fn) return nullptr;
    if (fn == f_cellindexes) return cell_indexes(piece);
    return call_held(fn, &piece, 1);
}

// ---------------------------------------------------------------------------
// get_column_letter

PyObject* column_letter(PyObject* col_idx) {
    if (PyLong_CheckExact(col_idx)) {
        int overflow = 0;
        long n = PyLong_AsLongAndOverflow(col_idx, &overflow);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (overflow || n < 1 || n > a1::max_column) return bounds_error(col_idx);
        return letters_of(n);
    }
    // Anything else is compared the way `1 <= col_idx <= 18278` compares it.
    int low = PyObject_RichCompareBool(k_one, col_idx, Py_LE);
    if (low < 0) return nullptr;
    if (low) {
        int high = PyObject_RichCompareBool(col_idx, k_max_column, Py_LE);
        if (high < 0) return nullptr;
        low = high;
    }
    if (!low) return bounds_error(col_idx);
    // Within bounds only a whole number names a column; a fraction is refused.
    PyObject* index = PyNumber_Index(col_idx);
    if (!index) return nullptr;
    // The comparisons are the object's own and may not agree with its whole number:
    // only a number that names a column may reach the letters table.
    int overflow = 0;
    long n = PyLong_AsLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || n < 1 || n > a1::max_column) return bounds_error(col_idx);
    return letters_of(n);
}

// `get_column_letter(col + 1)` as Python evaluates it: the name is looked up before the
// sum is made.
PyObject* call_column_letter_of_next(PyObject* col) {
    PyObject* fn = global(s_get_column_letter);
    if (!fn) return nullptr;
    Py_INCREF(fn);
    PyObject* col1 = PyNumber_Add(col, k_one);
    PyObject* out = nullptr;
    if (col1) out = fn == f_get_column_letter ? column_letter(col1) : PyObject_Vectorcall(fn, &col1, 1, nullptr);
    Py_XDECREF(col1);
    Py_DECREF(fn);
    return out;
}

// ---------------------------------------------------------------------------
// get_cell_str

// Small whole number of an exact int, for the arithmetic done in C.
bool small_int(PyObject* o, long long& v) {
    if (!o || !PyLong_CheckExact(o)) return false;
    int overflow = 0;
    v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return v > -(1LL << 60) && v < (1LL << 60);
}

PyObject* concat3(PyObject* a, const char* sep, PyObject* b) {
    PyObject* mid = PyUnicode_FromString(sep);
    PyObject* left = mid ? PyUnicode_Concat(a, mid) : nullptr;
    Py_XDECREF(mid);
    PyObject* out = left ? PyUnicode_Concat(left, b) : nullptr;
    Py_XDECREF(left);
    return out;
}

// The general form, for numbers of any kind or a replaced get_column_letter.
PyObject* cell_str_general(PyObject* row, PyObject* col, PyObject* fixed_flag) {
    PyObject* letters = call_column_letter_of_next(col);
    if (!letters) return nullptr;
    PyObject* row1 = PyNumber_Add(row, k_one);
    PyObject* digits = row1 ? PyObject_Str(row1) : nullptr;
    Py_XDECREF(row1);
    if (!digits) {
        Py_DECREF(letters);
        return nullptr;
    }
    PyObject* out = nullptr;
    int fixed = truth(fixed_flag);
    if (fixed > 0) {
        PyObject* dollar = PyUnicode_FromString("$");
        PyObject* head = dollar ? PyUnicode_Concat(dollar, letters) : nullptr;
        Py_XDECREF(dollar);
        if (head) out = concat3(head, "$", digits);
        Py_XDECREF(head);
    } else if (fixed == 0) {
        out = PyUnicode_Concat(letters, digits);
    }
    Py_DECREF(letters);
    Py_DECREF(digits);
    return out;
}

// Write the cell text of whole numbers into `buf`; returns its length, or 0 with the
// bounds error raised.
int cell_text(long long row, long long col, bool fixed, char* buf) {
    if (col + 1 < 1 || col + 1 > a1::max_column) {
        PyObject* number = PyLong_FromLongLong(col + 1);
        if (number) {
            bounds_error(number);
            Py_DECREF(number);
        }
        return 0;
    }
    return a1::cell_text(static_cast<long>(col + 1), row + 1, fixed, buf);
}

PyObject* cell_str(PyObject* row, PyObject* col, PyObject* fixed_flag) {
    long long r = 0, c = 0;
    PyObject* fn = global(s_get_column_letter);
    if (!fn) return nullptr;
    if (fn == f_get_column_letter && small_int(col, c) && small_int(row, r)) {
        if (c + 1 < 1 || c + 1 > a1::max_column) {
            char buf[32];
            cell_text(r, c, false, buf);  // raises the bounds error
            return nullptr;
        }
        int fixed = truth(fixed_flag);
        if (fixed < 0) return nullptr;
        size_t h = (static_cast<size_t>(r) * 40503u + static_cast<size_t>(c) * 2u +
                    static_cast<size_t>(fixed)) & (cell_cache_size - 1);
        CellTextSlot& slot = cell_cache[h];
        if (slot.text && slot.row == r && slot.col == c && slot.fixed == (fixed != 0)) {
            Py_INCREF(slot.text);
            return slot.text;
        }
        char buf[32];
        int len = a1::cell_text(static_cast<long>(c + 1), r + 1, fixed != 0, buf);
        PyObject* text = ascii_text(buf, len);
        if (!text) return nullptr;
        Py_XSETREF(slot.text, text);
        Py_INCREF(text);
        slot.row = r;
        slot.col = c;
        slot.fixed = fixed != 0;
        return text;
    }
    return cell_str_general(row, col, fixed_flag);
}

// get_cell_str as the module names it now.
PyObject* call_cell_str(PyObject* row, PyObject* col) {
    PyObject* fn = global(s_get_cell_str);
    if (!fn) return nullptr;
    if (fn == f_get_cell_str) return cell_str(row, col, nullptr);
    PyObject* args[2] = {row, col};
    return call_held(fn, args, 2);
}

// `get_cell_str(row + dr, col + dc)` as Python evaluates it: the name first, then the
// row sum, then the column sum.
PyObject* call_cell_str_of_sums(PyObject* row, PyObject* dr, PyObject* col, PyObject* dc) {
    PyObject* fn = global(s_get_cell_str);
    if (!fn) return nullptr;
    Py_INCREF(fn);
    PyObject* row2 = PyNumber_Add(row, dr);
    PyObject* col2 = row2 ? PyNumber_Add(col, dc) : nullptr;
    PyObject* out = nullptr;
    if (col2) {
        PyObject* args[2] = {row2, col2};
        out = fn == f_get_cell_str ? cell_str(row2, col2, nullptr) : PyObject_Vectorcall(fn, args, 2, nullptr);
    }
    Py_XDECREF(row2);
    Py_XDECREF(col2);
    Py_DECREF(fn);
    return out;
}

// ---------------------------------------------------------------------------
// get_range_str

PyObject* range_str(PyObject* sizerow, PyObject* sizecol, PyObject* offsetrow, PyObject* offsetcol) {
    if (!offsetrow) offsetrow = k_zero;
    if (!offsetcol) offsetcol = k_zero;
    long long sr, sc, orow, ocol;
    PyObject* gcs = global(s_get_cell_str);
    PyObject* gcl = gcs ? global(s_get_column_letter) : nullptr;
    if (!gcl) return nullptr;
    if (gcs == f_get_cell_str && gcl == f_get_column_letter && small_int(sizerow, sr) &&
        small_int(sizecol, sc) && small_int(offsetrow, orow) && small_int(offsetcol, ocol)) {
        char buf[64];
        int first = cell_text(orow, ocol, false, buf);
        if (!first) return nullptr;
        buf[first] = ':';
        int second = cell_text(orow + sr, ocol + sc, false, buf + first + 1);
        if (!second) return nullptr;
        return ascii_text(buf, first + 1 + second);
    }
    PyObject* first = call_cell_str(offsetrow, offsetcol);
    if (!first) return nullptr;
    PyObject* second = call_cell_str_of_sums(offsetrow, sizerow, offsetcol, sizecol);
    PyObject* out = second ? concat3(first, ":", second) : nullptr;
    Py_DECREF(first);
    Py_XDECREF(second);
    return out;
}

// ---------------------------------------------------------------------------
// get_range_indexes

PyObject* no_second_corner(PyObject* rangestr) {
    PyErr_Format(PyExc_IndexError,
                 "range text must be two cell texts joined by ':', got %R", rangestr);
    return nullptr;
}

PyObject* range_indexes(PyObject* rangestr) {
    if (PyUnicode_CheckExact(rangestr)) {
        size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(rangestr));
        size_t c1 = 0, c2 = 0;
        with_chars(rangestr, [&](auto* s) { a1::find_colons(s, n, c1, c2); return 0; });
        const size_t npos = static_cast<size_t>(-1);
        Py_ssize_t end1 = c1 == npos ? static_cast<Py_ssize_t>(n) : static_cast<Py_ssize_t>(c1);
        PyObject* first = call_cellindexes(rangestr, 0, end1);
        if (!first) return nullptr;
        if (c1 == npos) {
            Py_DECREF(first);
            return no_second_corner(rangestr);
        }
        Py_ssize_t end2 = c2 == npos ? static_cast<Py_ssize_t>(n) : static_cast<Py_ssize_t>(c2);
        PyObject* second = call_cellindexes(rangestr, static_cast<Py_ssize_t>(c1) + 1, end2);
        return pair(first, second);
    }
    // Any other object is split by its own method, as a text would be.
    PyObject* pieces = PyObject_CallMethodOneArg(rangestr, s_split, s_colon);
    if (!pieces) return nullptr;
    PyObject* piece = PySequence_GetItem(pieces, 0);
    PyObject* first = piece ? call_cellindexes(piece) : nullptr;
    Py_XDECREF(piece);
    if (!first) {
        Py_DECREF(pieces);
        return nullptr;
    }
    Py_ssize_t count = PySequence_Size(pieces);
    if (count < 0) PyErr_Clear();
    if (count >= 0 && count < 2) {
        Py_DECREF(pieces);
        Py_DECREF(first);
        return no_second_corner(rangestr);
    }
    piece = PySequence_GetItem(pieces, 1);
    Py_DECREF(pieces);
    PyObject* second = piece ? call_cellindexes(piece) : nullptr;
    Py_XDECREF(piece);
    return pair(first, second);
}

// ---------------------------------------------------------------------------
// Entry points: the bodies of the module functions, arguments bound and defaults in.

// A parameter not given is passed as nullptr: each function reads that as its default.
inline PyObject* arg(PyObject* const* a, size_t given, size_t i) { return i < given ? a[i] : nullptr; }

PyObject* call_column_index(PyObject* const* a, size_t n) { return column_index(a[0], arg(a, n, 1)); }
PyObject* call_cellindexes(PyObject* const* a, size_t) { return cell_indexes(a[0]); }
PyObject* call_column_letter(PyObject* const* a, size_t) { return column_letter(a[0]); }
PyObject* call_cell_str_entry(PyObject* const* a, size_t n) { return cell_str(a[0], a[1], arg(a, n, 2)); }
PyObject* call_range_str(PyObject* const* a, size_t n) {
    return range_str(a[0], a[1], arg(a, n, 2), arg(a, n, 3));
}
PyObject* call_range_indexes(PyObject* const* a, size_t) { return range_indexes(a[0]); }

const char* const column_index_doc =
    "column_index_from_string(column, fast=False)\n--\n\n"
    "Convert column letters into a 0-based column index.\n\n"
    "    The letters are upper-cased first; one to three letters A to Z are allowed:\n"
    "    A is 0, Z 25, AA 26, ZZ 701, AAA 702, ZZZ 18277.\n"
    "    With fast set, the test that every letter is a capital A to Z is skipped\n"
    "    (for callers that have already checked them).\n"
    "    ";
const char* const column_letter_doc =
    "get_column_letter(col_idx)\n--\n\n"
    "Convert a 1-based column number into its column letters.\n\n"
    "    Columns are limited to one to three letters A to Z (1 to 18278).\n"
    "    Each letter is formed from a digit 1 to 26 by adding 64 to reach its\n"
    "    character code: 1 gives A, 26 Z, 27 AA, 18278 ZZZ.\n"
    "    ";

}  // namespace

void register_exceptions(py::module_& m) {
    pyutil::make_exception(m, "CsvReadingError", "Error in reading csv file");
    pyutil::make_exception(m, "CellCoordinatesException",
                           "Error for converting between numeric and A1-style cell references.");
    pyutil::make_exception(m, "ColumnStringIndexException",
                           "Error for bad column names in A1-style cell references.");
}

void register_a1(py::module_& m) {
    g_dict = PyModule_GetDict(m.ptr());
    s_column_index_from_string = pyutil::interned("column_index_from_string").ptr();
    s_cellindexes = pyutil::interned("cellindexes").ptr();
    s_get_column_letter = pyutil::interned("get_column_letter").ptr();
    s_get_cell_str = pyutil::interned("get_cell_str").ptr();
    s_exception = pyutil::interned("ColumnStringIndexException").ptr();
    s_upper = pyutil::interned("upper").ptr();
    s_split = pyutil::interned("split").ptr();
    s_colon = pyutil::interned(":").ptr();
    k_one = PyLong_FromLong(1);
    k_zero = PyLong_FromLong(0);
    k_max_column = PyLong_FromLong(a1::max_column);
    if (!k_one || !k_zero || !k_max_column) throw py::error_already_set();

    // Bound in the module's namespace; the made functions are kept to tell them from a
    // replacement.
    auto bind = [&m](PyObject*& made, const char* name, py::object fn) {
        m.attr(name) = fn;
        made = fn.release().ptr();  // kept for the life of the process
    };
    using pyutil::fast_function;
    PyObject* unused = nullptr;
    py::handle no = Py_False, zero = k_zero;
    bind(f_column_index_from_string, "column_index_from_string",
         fast_function<call_column_index>("column_index_from_string", column_index_doc, m,
                                          {"column", {"fast", no}}));
    bind(f_cellindexes, "cellindexes",
         fast_function<call_cellindexes>(
             "cellindexes", "cellindexes(cellstr)\n--\n\nretrieve a cell indices from an Excel cell string\n    ",
             m, {"cellstr"}));
    bind(f_get_column_letter, "get_column_letter",
         fast_function<call_column_letter>("get_column_letter", column_letter_doc, m, {"col_idx"}));
    bind(f_get_cell_str, "get_cell_str",
         fast_function<call_cell_str_entry>(
             "get_cell_str", "get_cell_str(row, col, fixed=False)\n--\n\nCompute Excel string for cell described\n    ",
             m, {"row", "col", {"fixed", no}}));
    bind(unused, "get_range_str",
         fast_function<call_range_str>("get_range_str",
                                       "get_range_str(sizerow, sizecol, offsetrow=0, offsetcol=0)\n--\n\n"
                                       "Compute Excel string for range described\n    ",
                                       m, {"sizerow", "sizecol", {"offsetrow", zero}, {"offsetcol", zero}}));
    bind(unused, "get_range_indexes",
         fast_function<call_range_indexes>("get_range_indexes",
                                           "get_range_indexes(rangestr)\n--\n\n"
                                           "Retrieve topleft and bottomright indices from Excel string range.\n    ",
                                           m, {"rangestr"}));
}

}  // namespace excel
