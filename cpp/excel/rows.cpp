// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
#include "excel/backend.hpp"

#include <climits>
#include <memory>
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
    long long first_col = 0, last_col = -1;
    // Row numbers are the interpreter's whole numbers: a range text may name rows far
    // beyond any that a C++ number holds, and those rows are read all the same.
    Held r0{this}, row{this}, last_row{this}, skip{this};

    // The stores a back-end's own getCell reads, fetched once per row when the first
    // cell of the row asks for them: the xlsx sheet's cell table (and where in it the
    // read stands), the xls sheet's rows of values (and the row last taken from them).
    bool stores_fetched = false;
    Held xlsx_cells{this}, xls_values{this}, xls_row{this};
    openpyxl::TableCursor xlsx_cursor;
    long long xls_row_number = -1;

    // The lookups of the cell before (see `request`), and whether they hold for this
    // cell too; whether the source's lookups run no Python code, asked once per row.
    Held get{this}, offrow{this}, offcol{this};
    int own = 0;
    bool lookups_hold = false;
    int plain = -1;  // -1 not asked in this row yet

    // Library numbers made before, kept while they are the same sums of the same ints
    // (ints are immutable): the row being built, and the range's columns.
    Held sum_row{this}, sum_offrow{this}, sum{this}, sums_offcol{this};
    std::vector<py::object> column_sums;

    bool step(py::object& out) override;
};

struct Names {
    py::handle getCell = pyutil::interned("getCell"), offrow = pyutil::interned("offrow"),
               offcol = pyutil::interned("offcol"), value = pyutil::interned("value"),
               mro = pyutil::interned("__mro__");
};
const Names& names() {
    static const Names* made = new Names();  // kept for the life of the process
    return *made;
}

// number + base as Python adds them; exact ints are added in C++ (the same int), and a
// base of exactly 0 leaves the number as it is (ints are immutable).
py::object add_base(py::handle number, py::handle base) {
    long long n, b;
    if (pyutil::exact_int(number, n) && pyutil::exact_int(base, b)) {
        if (b == 0) return py::reinterpret_borrow<py::object>(number);
        if ((b > 0 && n <= LLONG_MAX - b) || (b < 0 && n >= LLONG_MIN - b)) return py::int_(n + b);
    }
    return pyutil::add(number, base);
}

// Whether looking up getCell, offrow and offcol on the source runs no Python code and
// finds getCell as the back-end's own method `own_method`: the plain attribute lookup
// of an ordinary class, offrow and offcol plain ints in the instance's own namespace
// that no class shadows, and getCell found first in the class chain, not on the
// instance.
bool lookups_are_plain(py::handle self, py::handle own_method) {
    const Names& n = names();
    PyTypeObject* type = Py_TYPE(self.ptr());
    if (type->tp_getattro != PyObject_GenericGetAttr || Py_TYPE(type) != &PyType_Type) return false;
    PyObject* instance = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (!instance) {
        PyErr_Clear();
        return false;
    }
    py::object dict = py::reinterpret_steal<py::object>(instance);
    if (!PyDict_CheckExact(dict.ptr()) || pyutil::dict_lookup(dict, n.getCell)) return false;
    py::object offrow = pyutil::dict_lookup(dict, n.offrow), offcol = pyutil::dict_lookup(dict, n.offcol);
    if (!offrow || !offcol || !PyLong_CheckExact(offrow.ptr()) || !PyLong_CheckExact(offcol.ptr())) return false;
    bool found = false;
    for (py::handle cls : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)).attr(n.mro)) {
        py::object members = pyutil::type_namespace(cls);
        if (!members) return false;
        if (pyutil::dict_lookup(members, n.offrow) || pyutil::dict_lookup(members, n.offcol)) return false;
        if (found) continue;
        py::object method = pyutil::dict_lookup(members, n.getCell);
        if (method && !method.is(own_method)) return false;
        found = static_cast<bool>(method);
    }
    return found;
}

// The library numbers of a cell: row and column with the source's index base added.
struct CellRequest {
    py::object r, c;
};

void look_up(RowState& st) {
    const Names& n = names();
    st.get = st.self.attr(n.getCell);
    st.offrow = st.self.attr(n.offrow);
    st.offcol = st.self.attr(n.offcol);
    st.own = 0;
    if (PyMethod_Check(st.get.ptr()) && PyMethod_GET_SELF(st.get.ptr()) == st.self.ptr()) {
        py::handle fn = PyMethod_GET_FUNCTION(st.get.ptr());
        st.own = fn.is(xlsx_getcell_method()) ? 1 : fn.is(xls_getcell_method()) ? 2 : 0;
    }
    if (st.own && st.plain < 0) {
        py::handle method = st.own == 1 ? xlsx_getcell_method() : xls_getcell_method();
        st.plain = lookups_are_plain(st.self, method) ? 1 : 0;
    }
}

py::object row_number(RowState& st, py::handle row) {
    if (st.sum && st.sum_row.is(row) && st.sum_offrow.is(st.offrow)) return st.sum;
    py::object r = add_base(row, st.offrow);
    if (PyLong_CheckExact(row.ptr()) && PyLong_CheckExact(st.offrow.ptr()) && PyLong_CheckExact(r.ptr())) {
        st.sum_row = py::reinterpret_borrow<py::object>(row);
        st.sum_offrow = st.offrow;
        st.sum = r;
    }
    return r;
}

// Column `first_col + j` of the range, as a library number.
py::object range_column(RowState& st, long long j) {
    size_t k = static_cast<size_t>(j - st.first_col);
    if (st.sums_offcol.is(st.offcol) && k < st.column_sums.size()) return st.column_sums[k];
    py::object c = add_base(py::int_(j), st.offcol);
    if (PyLong_CheckExact(st.offcol.ptr())) {
        if (!st.sums_offcol.is(st.offcol)) {
            st.column_sums.clear();
            st.sums_offcol = st.offcol;
        }
        if (k == st.column_sums.size()) st.column_sums.push_back(c);
    }
    return c;
}

// The library numbers of the cell at sheet row `row` and column `col` (0-based), after
// the three lookups the source answers for every cell: getCell, offrow and offcol.
// A column of the range is given as `j` (col null) instead, its sum kept.
//
// Repeating the lookups for the next cell of a row can only find what they found for
// this one when they run no Python code and nothing between the two cells does either;
// they are then not repeated (`lookups_hold`). Any read that may run Python code (an
// override of getCell, a cell type of the library's that is not its plain one, a
// column offset that is not a plain int) ends that, and the next cell looks up anew.
CellRequest request(RowState& st, py::handle row, py::handle col, long long j = 0) {
    if (!st.lookups_hold) look_up(st);
    CellRequest q;
    q.r = row_number(st, row);
    q.c = col ? add_base(col, st.offcol) : range_column(st, j);
    st.lookups_hold = st.own && st.plain == 1;  // until a read says otherwise
    return q;
}

// The cell at (row, col) through the source's getCell. When getCell is a back-end's own,
// its read is made without a second call through the interpreter (and an unstored xlsx
// position gives a null object).
py::object cell_at(RowState& st, py::handle row, py::handle col) {
    CellRequest q = request(st, row, col);
    st.lookups_hold = false;
    if (st.own == 1) return xlsx_cell(st.sheet, q.r, q.c);
    if (st.own == 2) return xls_cell(st.sheet, q.r, q.c);
    return pyutil::call(st.get, st.sheet, q.r, q.c);
}

// Reading the sheet's attributes the ordinary way may run Python code; then the next
// cell looks up anew.
void fetch_stores(RowState& st, int own) {
    st.stores_fetched = true;
    st.xls_row_number = -1;
    bool plain = false;
    if (own == 1) st.xlsx_cells = openpyxl::cell_table(st.sheet, &plain);
    if (own == 2) st.xls_values = xlrd::stored_values(st.sheet, &plain);
    if (!plain) st.lookups_hold = false;
}

// The value of the cell at (row, col): what getCell(...).value gives. A back-end's own
// getCell is read from the stores fetched for the row: the xlsx cell table (no cell is
// added, an unstored position is empty) and the xls rows of values, the very objects
// the library's cells carry; neither runs Python code. Whatever the stores do not
// answer plainly goes the library's own way, with its own errors.
py::object value_at(RowState& st, py::handle row, py::handle col, long long j = 0) {
    CellRequest q = request(st, row, col, j);
    if (st.own && !st.stores_fetched) fetch_stores(st, st.own);
    long long r, c;
    if (st.own == 1 && st.xlsx_cells && pyutil::exact_int(q.r, r) && pyutil::exact_int(q.c, c) && r >= 1 &&
        c >= 1 && r <= openpyxl::max_row) {
        py::object cell = st.xlsx_cursor.find(st.xlsx_cells, q.r, q.c, r, c);
        if (!cell) return py::none();  // an unstored position: an empty cell
        if (!openpyxl::is_plain_cell(cell)) st.lookups_hold = false;
        return openpyxl::cell_value(cell);
    }
    if (st.own == 2 && st.xls_values && pyutil::exact_int(q.r, r) && pyutil::exact_int(q.c, c) && r >= 0 && c >= 0) {
        if (r != st.xls_row_number) {
            st.xls_row = xlrd::stored_row(st.xls_values, r);
            st.xls_row_number = st.xls_row ? r : -1;
        }
        if (st.xls_row && c < PyList_GET_SIZE(st.xls_row.ptr()))
            return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(st.xls_row.ptr(), c));
    }
    st.lookups_hold = false;
    py::object cell;
    if (st.own == 1) {
        cell = xlsx_cell(st.sheet, q.r, q.c);
        if (!cell) return py::none();  // an unstored xlsx position
        return openpyxl::cell_value(cell);
    }
    cell = st.own == 2 ? xls_cell(st.sheet, q.r, q.c) : pyutil::call(st.get, st.sheet, q.r, q.c);
    return cell.attr(names().value);
}

// The column of an offset from the range's first column; a sum that may run Python code
// (anything but plain ints) means the next cell looks up anew.
py::object column_of(RowState& st, py::handle offset) {
    if (!PyLong_CheckExact(st.c0.ptr()) || !PyLong_CheckExact(offset.ptr())) st.lookups_hold = false;
    return pyutil::add(st.c0, offset);
}

// A row is built from the stores as they are when it starts, and its first cell looks
// the source's attributes up anew (the caller ran in between).
py::list build_row(RowState& st, py::handle row) {
    st.stores_fetched = false;
    st.lookups_hold = false;
    st.plain = -1;
    // iterating anything but a list or a tuple may run Python code between two cells
    auto plain_sequence = [](py::handle seq) { return PyList_CheckExact(seq.ptr()) || PyTuple_CheckExact(seq.ptr()); };
    if (st.grouped.is_none()) {
        // a list of the row's size, filled in place (a failed read leaves it unfinished,
        // and it goes)
        py::list out(static_cast<size_t>(st.last_col >= st.first_col ? st.last_col - st.first_col + 1 : 0));
        for (long long j = st.first_col; j <= st.last_col; ++j)
            PyList_SET_ITEM(out.ptr(), j - st.first_col, value_at(st, row, py::handle(), j).release().ptr());
        st.lookups_hold = false;
        return out;
    }
    py::list out;
    if (st.ismulti) {
        bool plain_groups = plain_sequence(st.fmt);
        for (py::handle group : st.fmt) {
            if (!plain_groups || !plain_sequence(group)) st.lookups_hold = false;
            py::list part;
            for (py::handle offset : group) {
                if (!plain_sequence(group)) st.lookups_hold = false;
                part.append(value_at(st, row, column_of(st, offset)));
            }
            out.append(part);
        }
    } else {
        bool plain_offsets = plain_sequence(st.grouped);
        for (py::handle offset : st.grouped) {
            if (!plain_offsets) st.lookups_hold = false;
            out.append(value_at(st, row, column_of(st, offset)));
        }
    }
    st.lookups_hold = false;
    return out;
}

bool is_title_cell(py::handle cell) {
    if (!cell) return false;  // an unstored xlsx position: an empty cell, no text
    if (py::hasattr(cell, "data_type")) return xlsx_is_text_cell(cell);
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
        bool titles = true;
        for (long long j = st.first_col; j <= st.last_col; ++j) {
            py::object cell = cell_at(st, st.r0, py::int_(j));
            if (titles) titles = is_title_cell(cell);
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
    static const py::handle name = pyutil::interned("iterData"), qualname = pyutil::interned("ExcelMS.iterData");
    return pyutil::make_python_generator(std::move(st), name, qualname);
}

}  // namespace

void define_rows(pyutil::Definitions& defs) {
    py::handle none = Py_None, no = Py_False;
    defs.method("ExcelMS.iterData",
                {"self", {"datarange", ""}, {"datafmt", none}, {"skipline", -1}, {"titlesfirst", no}, "**kwargs"},
                &iter_data);
}

}  // namespace excel
