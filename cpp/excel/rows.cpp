// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
//
// A cell is read the plain way, `self.getCell(sheet, row + self.offrow, col +
// self.offcol).value` with the three looked up anew for every cell: that read is the
// reference. Its fast sibling reads the same values straight from the library's stores,
// while nothing that runs in between could make them differ: the source's lookups run
// no Python code and find the back-end's own getCell, and the library reads the sheet
// as its own (library_internals.hpp). Its conditions are checked before its first read
// in a row and again after anything that may have run Python code (a call, a property,
// a comparison of foreign objects, iterating anything but a plain list or tuple); where
// they fail, the rest of the row is read the plain way.
#include "excel/backend.hpp"

#include <array>
#include <memory>
#include <new>
#include <vector>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

struct RowState : pyutil::GeneratorState {
    // recorded at the call
    Held self{this}, datarange{this}, datafmt{this}, skipline{this}, titlesfirst{this};
    // from the first request on
    int stage = 0;  // 0 created, 1 data rows begin, 2 in rows
    Held fmt{this}, grouped{this}, sheet{this}, c0{this};
    bool ismulti = false;
    long long first_col = 0, last_col = -1;  // the range's columns, 0-based
    // Row numbers are the interpreter's whole numbers: a range text may name rows far
    // beyond any that a C++ number holds, and those rows are read all the same.
    Held r0{this}, row{this}, last_row{this}, skip{this};

    // The fast read. `mode` says, for the row being built, whether its conditions are
    // yet to be checked, hold, or failed (the rest of the row is read the plain way).
    enum class Mode { unchecked, fast, plain } mode = Mode::unchecked;
    // the back-end's value read, as the checks found it (set whenever the mode is fast)
    bool (*read_value)(RowState&, long long, long long, py::object&) = nullptr;
    long long base_row = 0, base_col = 0;  // offrow and offcol, as the checks found them
    Held building{this};                // the sheet row being built...
    long long row_number = 0;           // ...as a C++ number, when `row_fits`
    bool row_fits = false;
    Held stores{this};                  // the xlsx cell table, or the xls rows of values
    Held xls_row{this};                 // the xls row of values last taken, and its number
    long long xls_row_number = -1;
    openpyxl::TableCursor cursor;
    pyutil::Objects values;  // the values of the row being built; empty between rows

    bool step(py::object& out) override;
};

// The names the rows look up, made when the module loads (define_rows), so that the
// fast read's checks allocate nothing.
struct Names {
    py::handle getCell = pyutil::interned("getCell"), offrow = pyutil::interned("offrow"),
               offcol = pyutil::interned("offcol"), value = pyutil::interned("value"),
               iterData = pyutil::interned("iterData"), qualname = pyutil::interned("ExcelMS.iterData");
};
const Names& names() { return pyutil::kept<Names>(); }

// Whose own getCell `get` (as looked up on `self`) is, bound to `self`.
Backend bound_backend(py::handle self, py::handle get) {
    if (!PyMethod_Check(get.ptr()) || PyMethod_GET_SELF(get.ptr()) != self.ptr()) return Backend::none;
    return backend_of(PyMethod_GET_FUNCTION(get.ptr()));
}

// The reads of each back-end's own getCell: the plain read's cell, and the fast read's
// stores (those of a sheet its library reads as its own, else no object) and one value
// from them. A new back-end is a case of reads_of.
struct BackendReads {
    py::object (*cell)(py::handle sheet, py::handle row, py::handle col) = nullptr;
    py::object (*own_values)(py::handle sheet, py::handle sheet_namespace) = nullptr;
    bool (*value)(RowState& st, long long r, long long c, py::object& out) = nullptr;
};

BackendReads reads_of(Backend backend);

// Something that may have run Python code happened: the fast read checks its
// conditions again before its next read.
void ran_code(RowState& st) {
    if (st.mode == RowState::Mode::fast) st.mode = RowState::Mode::unchecked;
}

// ---------------------------------------------------------------------------
// The plain read.

// The cell at sheet row `row` and column `col` (0-based): `getCell(sheet, row + offrow,
// col + offcol)`, looked up in the order Python evaluates that call. A back-end's own
// getCell is answered without a second call through the interpreter, and the xlsx one
// then gives a null object for an unstored position (no cell is added).
py::object plain_cell(RowState& st, py::handle row, py::handle col) {
    const Names& n = names();
    py::object get = st.self.attr(n.getCell);
    py::object r = pyutil::add(row, st.self.attr(n.offrow));
    py::object c = pyutil::add(col, st.self.attr(n.offcol));
    if (auto cell = reads_of(bound_backend(st.self, get)).cell) return cell(st.sheet, r, c);
    return pyutil::call(get, st.sheet, r, c);
}

py::object plain_value(RowState& st, py::handle row, py::handle col) {
    py::object cell = plain_cell(st, row, col);
    if (!cell) return py::none();  // an unstored xlsx position: an empty cell
    return openpyxl::cell_value(cell);
}

// ---------------------------------------------------------------------------
// The fast read.

// The value of the xlsx cell at 1-based (r, c), from the cell table.
bool fast_xlsx_value(RowState& st, long long r, long long c, py::object& out) {
    if (r < 1 || c < 1 || r > openpyxl::max_row) return false;
    openpyxl::TableCursor::Found found = st.cursor.find(st.stores, r, c);
    if (found.may_have_run_code) ran_code(st);
    if (!found.cell) {
        out = py::none();  // an unstored position: an empty cell
    } else if (openpyxl::is_plain_cell(found.cell)) {
        out = openpyxl::plain_cell_value(found.cell);
    } else {
        ran_code(st);  // another cell type's value is read the ordinary way
        out = found.cell.attr(names().value);
    }
    return true;
}

// The value of the xls cell at 0-based (r, c), from the rows of values.
bool fast_xls_value(RowState& st, long long r, long long c, py::object& out) {
    if (r < 0 || c < 0) return false;
    if (r != st.xls_row_number) {
        st.xls_row = py::object();
        st.xls_row_number = -1;
        if (r >= PyList_GET_SIZE(st.stores.ptr())) return false;
        py::object values = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(st.stores.ptr(), r));
        if (!PyList_CheckExact(values.ptr())) return false;
        st.xls_row = values;
        st.xls_row_number = r;
    }
    if (c >= PyList_GET_SIZE(st.xls_row.ptr())) return false;
    out = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(st.xls_row.ptr(), c));
    return true;
}

BackendReads reads_of(Backend backend) {
    switch (backend) {
        case Backend::xlsx: return {xlsx_cell, openpyxl::own_values, fast_xlsx_value};
        case Backend::xls: return {xls_cell, xlrd::own_values, fast_xls_value};
        case Backend::none: break;
    }
    return {};
}

// The fast read's conditions, checked for the cells that follow; the back-end, the
// stores and the index base are taken anew. The source: looking up getCell, offrow and
// offcol on it is the ordinary attribute lookup of an ordinary class and finds getCell as
// a back-end's own method in the class chain (not on the instance), offrow and offcol as
// ints in the instance's namespace that no class defines. The sheet: the back-end's
// library reads it as its own (library_internals.hpp). None of it runs Python code.
bool fast_read_holds(RowState& st) {
    // What the last check took goes first: letting it go may free objects whose
    // finalizers run Python code.
    st.stores = py::object();
    st.xls_row = py::object();
    st.xls_row_number = -1;
    if (!st.row_fits) return false;
    // Then every namespace the check reads is made, before any is checked: the source's
    // and the sheet's are made from the objects' inline values the first time, an
    // allocation, where a collection's callbacks may put a key in a namespace already made
    // or give the source another namespace (test_rows_while_python_runs does both while
    // the sheet's is made). So once both are made, each object must still hold the one
    // made for it, and those are what the check reads: the sheet's is handed to
    // own_values, which can then neither make one nor find another. From the first check
    // on nothing runs Python code or allocates until the first fast read, so what is
    // checked is what that read finds.
    py::object instance = pyutil::instance_dict(st.self);
    py::object sheet_namespace = pyutil::instance_dict(st.sheet);
    if (!instance || !sheet_namespace || !pyutil::holds_namespace(st.self, instance) ||
        !pyutil::holds_namespace(st.sheet, sheet_namespace) || !pyutil::exact_str_keys(instance) ||
        !pyutil::exact_str_keys(sheet_namespace))
        return false;
    const Names& n = names();
    PyTypeObject* type = Py_TYPE(st.self.ptr());
    std::array<PyObject*, 3> found;
    if (Py_TYPE(type) != &PyType_Type ||
        !pyutil::class_members(type, {n.getCell, n.offrow, n.offcol}, found) || !found[0] || found[1] || found[2])
        return false;
    BackendReads reads = reads_of(backend_of(found[0]));
    if (!reads.own_values || pyutil::namespace_item(instance, n.getCell)) return false;
    py::object stores = reads.own_values(st.sheet, sheet_namespace);
    // Held until their numbers are read: no borrowed reference is kept across a look-up.
    py::object offrow = py::reinterpret_borrow<py::object>(pyutil::namespace_item(instance, n.offrow));
    py::object offcol = py::reinterpret_borrow<py::object>(pyutil::namespace_item(instance, n.offcol));
    if (!stores || !offrow || !offcol || !pyutil::exact_int(offrow, st.base_row) ||
        !pyutil::exact_int(offcol, st.base_col))
        return false;
    st.read_value = reads.value;
    st.stores = stores;
    return true;
}

// The value at column `col` (0-based) of the row being built, read from the stores into
// `out`; false where they do not answer it plainly (the plain read then serves, with
// the library's own errors).
bool fast_value(RowState& st, long long col, py::object& out) {
    long long r, c;
    if (__builtin_add_overflow(st.row_number, st.base_row, &r) || __builtin_add_overflow(col, st.base_col, &c))
        return false;
    return st.read_value(st, r, c, out);
}

// ---------------------------------------------------------------------------
// Rows.

// A column of the row being built: its number, when a C++ number holds it, else the
// interpreter's.
struct Column {
    long long number = 0;
    py::object object;  // no object: `number` is the column
};

// The value of the cell at (the row being built, `col`): the fast read where it holds,
// else the plain one.
py::object value_at(RowState& st, const Column& col) {
    using Mode = RowState::Mode;
    if (st.mode == Mode::unchecked) st.mode = fast_read_holds(st) ? Mode::fast : Mode::plain;
    py::object out;
    if (st.mode == Mode::fast && !col.object && fast_value(st, col.number, out)) return out;
    out = plain_value(st, st.building, col.object ? col.object : py::int_(col.number));
    ran_code(st);
    return out;
}

// Column `c0 + offset` of the range, as Python adds them.
Column column_of(RowState& st, py::handle offset) {
    long long c0, k, sum;
    if (pyutil::exact_int(st.c0, c0) && pyutil::exact_int(offset, k) && !__builtin_add_overflow(c0, k, &sum))
        return {sum, py::object()};
    ran_code(st);  // adding anything but ints may run Python code
    return {0, pyutil::add(st.c0, offset)};
}

// Calls `each(item)` for the items of `seq` as a Python for loop takes them. A list or
// tuple is read by position, its length read anew at each step as the list iterator
// does; anything else through its iterator, whose every step may run Python code.
template <typename Each>
void for_each_item(RowState& st, py::handle seq, Each&& each) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s) || PyTuple_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < (PyList_CheckExact(s) ? PyList_GET_SIZE(s) : PyTuple_GET_SIZE(s)); ++i)
            each(py::reinterpret_borrow<py::object>(PyList_CheckExact(s) ? PyList_GET_ITEM(s, i) : PyTuple_GET_ITEM(s, i)));
        return;
    }
    py::object iter = pyutil::steal(PyObject_GetIter(s));
    for (;;) {
        PyObject* next = PyIter_Next(iter.ptr());
        ran_code(st);
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return;
        }
        each(py::reinterpret_steal<py::object>(next));
    }
}

// The number of columns first..last, as a list of them would need: the interpreter's
// OverflowError beyond an index-sized number, its MemoryError beyond what a list holds.
Py_ssize_t range_width(long long first, long long last) {
    if (last < first) return 0;
    unsigned long long span = static_cast<unsigned long long>(last) - static_cast<unsigned long long>(first);
    if (span >= static_cast<unsigned long long>(PY_SSIZE_T_MAX))
        pyutil::raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    Py_ssize_t width = static_cast<Py_ssize_t>(span) + 1;
    if (width > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*))) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    return width;
}

// Room for `count` values, or the interpreter's MemoryError.
void reserve(pyutil::Objects& values, Py_ssize_t count) {
    try {
        values.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
}

// The row at sheet row `row`, read as it is when the caller asks for it. Each list is
// made once its values are read.
py::list build_row(RowState& st, py::handle row) {
    st.building = py::reinterpret_borrow<py::object>(row);
    st.row_fits = pyutil::exact_int(row, st.row_number);
    st.mode = RowState::Mode::unchecked;  // the caller ran in between
    pyutil::Objects& values = st.values;
    values.clear();
    if (st.grouped.is_none()) {
        Py_ssize_t width = range_width(st.first_col, st.last_col);
        reserve(values, width);
        for (Py_ssize_t k = 0; k < width; ++k) values.push_back(value_at(st, {st.first_col + k, py::object()}));
    } else if (st.ismulti) {
        for_each_item(st, st.fmt, [&](py::object group) {
            pyutil::Objects part;
            for_each_item(st, group, [&](py::object offset) { part.push_back(value_at(st, column_of(st, offset))); });
            values.push_back(pyutil::list_from(part));
        });
    } else {
        for_each_item(st, st.grouped, [&](py::object offset) { values.push_back(value_at(st, column_of(st, offset))); });
    }
    return pyutil::list_from(values);
}

bool is_title_cell(py::handle cell) {
    if (!cell) return false;  // an unstored xlsx position: an empty cell, no text
    if (pyutil::has_attr(cell, "data_type")) return xlsx_is_text_cell(cell);
    return !truth(global("isnum")(cell.attr("value")));
}

// Steps up to the first row: resolve, convert, detect the title row.
void resolve(RowState& st) {
    auto prepared = pyutil::unpack(st.self.attr("prepareIter")("arange"_a = st.datarange, "datafmt"_a = st.datafmt), 4);
    st.fmt = prepared[1];
    st.grouped = prepared[2];
    st.ismulti = truth(prepared[3]);
    auto normalized = pyutil::unpack(st.self.attr("get_worksheet_normalized_range")(prepared[0]), 2);
    st.sheet = normalized[0];
    auto corners = pyutil::unpack(global("get_range_indexes")(normalized[1]), 2);
    auto first = pyutil::unpack(corners[0], 2);
    auto last = pyutil::unpack(corners[1], 2);
    st.c0 = first[0];
    st.first_col = pyutil::index_value(first[0]);
    st.last_col = pyutil::index_value(last[0]);
    st.r0 = pyutil::index(first[1]);
    st.last_row = pyutil::index(last[1]);
    st.skip = st.skipline;
    if (pyutil::compare(st.skipline, py::int_(0), Py_LT)) {
        // every column of the range, read the plain way; once a cell fails the test the
        // later ones are still read, but no longer tested
        bool titles = true;
        for (long long j = st.first_col; j <= st.last_col; ++j) {
            py::object cell = plain_cell(st, st.r0, py::int_(j));
            if (titles) titles = is_title_cell(cell);
            if (j == st.last_col) break;  // the last column a C++ number holds has no next
        }
        st.skip = py::int_(titles ? 1 : 0);
    }
}

bool RowState::step(py::object& out) {
    if (stage == 0) {
        resolve(*this);
        stage = 1;
        if (truth(titlesfirst)) {
            out = build_row(*this, r0);
            return true;
        }
    }
    if (stage == 1) {
        stage = 2;
        row = pyutil::index(pyutil::add(r0, skip));  // a first data row that is no whole number fails here
    }
    if (pyutil::compare(row, last_row, Py_GT)) return false;
    out = build_row(*this, row);
    row = pyutil::add(row, py::int_(1));
    return true;
}

py::object iter_data(py::object self, py::object datarange, py::object datafmt, py::object skipline,
                     py::object titlesfirst, py::kwargs) {
    auto st = std::make_unique<RowState>();
    st->self = self;
    st->datarange = datarange;
    st->datafmt = datafmt;
    st->skipline = skipline;
    st->titlesfirst = titlesfirst;
    return pyutil::make_python_generator(std::move(st), names().iterData, names().qualname);
}

}  // namespace

void define_rows(pyutil::Definitions& defs) {
    pyutil::make_kept<Names>();
    py::handle none = Py_None, no = Py_False;
    defs.method("ExcelMS.iterData",
                {"self", {"datarange", ""}, {"datafmt", none}, {"skipline", -1}, {"titlesfirst", no}, "**kwargs"},
                &iter_data);
}

}  // namespace excel
