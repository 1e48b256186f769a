// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
#include "excel/backend.hpp"
#include "pyutil/fastcall.hpp"
#include "pyutil/generator.hpp"

#include <climits>
#include <memory>
#include <string>

namespace excel {

namespace {

using namespace pybind11::literals;

struct RowState : pyutil::GeneratorState {
    // recorded at the call
    py::object self, datarange, datafmt, skipline, titlesfirst;
    // from the first request on
    int stage = 0;  // 0 created, 1 data rows begin, 2 in rows, 3 past the last row
    py::object fmt, grouped;
    bool ismulti = false;
    py::object sheet, c0;
    long long first_col = 0, last_col = -1;
    long long r0 = 0, row = 0, last_row = -1;
    py::object skip;

    bool step(py::object& out) override;
    int traverse(visitproc visit, void* arg) override {
        for (py::object* held : {&self, &datarange, &datafmt, &skipline, &titlesfirst, &fmt, &grouped,
                                 &sheet, &c0, &skip})
            Py_VISIT(held->ptr());
        return 0;
    }
};

Name name_getCell{"getCell"}, name_offrow{"offrow"}, name_offcol{"offcol"}, name_value{"value"};

// number + base; a base of exactly 0 leaves an int as it is (ints are immutable, so
// the sum would equal it).
py::object add_base(py::handle number, const py::object& base) {
    if (PyLong_CheckExact(base.ptr()) && PyLong_CheckExact(number.ptr())) {
        int overflow = 0;
        if (PyLong_AsLongAndOverflow(base.ptr(), &overflow) == 0 && !overflow && !PyErr_Occurred())
            return py::reinterpret_borrow<py::object>(number);
    }
    return add(number, base);
}

// The cell at sheet row `row` and column `col` (0-based, Python ints), through the
// source's getCell with the index base added; all three are looked up anew for every
// cell. When getCell is a back-end's own, its read is made without a second call
// through the interpreter (and an unstored xlsx position gives a null object).
py::object cell_at(RowState& st, py::handle row, py::handle col) {
    py::object get = getattr_fast(st.self, name_getCell);
    py::object r = add_base(row, getattr_fast(st.self, name_offrow));
    py::object c = add_base(col, getattr_fast(st.self, name_offcol));
    if (PyMethod_Check(get.ptr()) && PyMethod_GET_SELF(get.ptr()) == st.self.ptr()) {
        PyObject* fn = PyMethod_GET_FUNCTION(get.ptr());
        if (fn == xlsx_getcell_function()) return xlsx_cell(st.sheet, r, c);
        if (fn == xls_getcell_function()) return xls_cell(st.sheet, r, c);
    }
    PyObject* args[] = {st.sheet.ptr(), r.ptr(), c.ptr()};
    PyObject* cell = PyObject_Vectorcall(get.ptr(), args, 3, nullptr);
    if (!cell) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cell);
}

py::object value_at(RowState& st, py::handle row, py::handle col) {
    py::object cell = cell_at(st, row, col);
    if (!cell) return py::none();  // an unstored xlsx position
    return getattr_fast(cell, name_value);
}

py::list build_row(RowState& st, long long row_number) {
    py::list out;
    py::int_ row(row_number);
    if (st.grouped.is_none()) {
        for (long long j = st.first_col; j <= st.last_col; ++j) out.append(value_at(st, row, py::int_(j)));
    } else if (st.ismulti) {
        for (py::handle group : st.fmt) {
            py::list part;
            for (py::handle offset : group) part.append(value_at(st, row, add(st.c0, offset)));
            out.append(part);
        }
    } else {
        for (py::handle offset : st.grouped) out.append(value_at(st, row, add(st.c0, offset)));
    }
    return out;
}

bool is_title_cell(py::handle cell) {
    if (!cell) return false;  // an unstored xlsx position: an empty cell, no text
    if (py::hasattr(cell, "data_type")) return xlsx_is_text_cell(cell);
    return !truth(mod_attr("isnum")(cell.attr("value")));
}

// The whole number `first` as the interpreter converts it (its errors pass on); false
// when it is too large for a long long.
bool first_data_row(py::handle first, long long& out) {
    PyObject* idx = PyNumber_Index(first.ptr());
    if (!idx) throw py::error_already_set();
    py::object number = py::reinterpret_steal<py::object>(idx);
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(idx, &overflow);
    if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0) {
        PyLong_AsLongLong(idx);  // far below any row: the interpreter's OverflowError
        throw py::error_already_set();
    }
    return overflow == 0;
}

// Steps up to the first row: resolve, convert, detect the title row.
void resolve(RowState& st) {
    auto prepared = unpack(st.self.attr("prepareIter")("arange"_a = st.datarange, "datafmt"_a = st.datafmt), 4);
    st.fmt = prepared[1];
    st.grouped = prepared[2];
    st.ismulti = truth(prepared[3]);
    auto normalized = unpack(st.self.attr("get_worksheet_normalized_range")(prepared[0]), 2);
    st.sheet = normalized[0];
    auto corners = unpack(mod_attr("get_range_indexes")(normalized[1]), 2);
    auto first = unpack(corners[0], 2);
    auto last = unpack(corners[1], 2);
    st.c0 = first[0];
    st.first_col = index_value(first[0]);
    st.last_col = index_value(last[0]);
    st.r0 = index_value(first[1]);
    st.last_row = index_value(last[1]);
    st.skip = st.skipline;
    if (compare(st.skipline, py::int_(0), Py_LT)) {
        bool titles = true;
        for (long long j = st.first_col; j <= st.last_col; ++j) {
            py::object cell = cell_at(st, py::int_(st.r0), py::int_(j));
            if (titles) titles = is_title_cell(cell);
        }
        st.skip = py::int_(titles ? 1 : 0);
    }
}

bool RowState::step(py::object& out) {
    RowState& st = *this;
    if (st.stage == 0) {
        resolve(st);
        st.stage = 1;
        if (truth(st.titlesfirst)) {
            out = build_row(st, st.r0);
            return true;
        }
    }
    if (st.stage == 1) {
        st.stage = 2;
        // a first data row beyond any C number lies beyond the range's last row too
        if (!first_data_row(add(py::int_(st.r0), st.skip), st.row)) st.stage = 3;
    }
    if (st.stage == 3 || st.row > st.last_row) return false;
    out = build_row(st, st.row);
    if (st.row == st.last_row)
        st.stage = 3;
    else
        ++st.row;
    return true;
}

py::object iter_data(py::object self, py::object datarange, py::object datafmt, py::object skipline,
                     py::object titlesfirst, py::kwargs kwargs) {
    (void)kwargs;
    auto st = std::make_unique<RowState>();
    st->self = self;
    st->datarange = datarange;
    st->datafmt = datafmt;
    st->skipline = skipline;
    st->titlesfirst = titlesfirst;
    static py::handle name = pyutil::interned("iterData"), qualname = pyutil::interned("ExcelMS.iterData");
    return pyutil::make_python_generator(std::move(st), name, qualname);
}

}  // namespace

void add_rows_members(pyutil::Members& members) {
    py::handle none = Py_None, no = Py_False;
    members.add("ExcelMS.iterData",
                pyutil::fast_method("ExcelMS.iterData",
                                    "iterData(self, datarange='', datafmt=None, skipline=-1, titlesfirst=False, "
                                    "**kwargs)\n--\n\n",
                                    {"self", {"datarange", ""}, {"datafmt", none}, {"skipline", -1},
                                     {"titlesfirst", no}, "**kwargs"},
                                    &iter_data));
}

}  // namespace excel
