// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
#include "excel/backend.hpp"

#include <memory>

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

    bool step(py::object& out) override;
};

// number + base; a base of exactly 0 leaves an int as it is (ints are immutable, so
// the sum would equal it).
py::object add_base(py::handle number, const py::object& base) {
    long long b;
    if (PyLong_CheckExact(number.ptr()) && pyutil::exact_int(base, b) && b == 0)
        return py::reinterpret_borrow<py::object>(number);
    return pyutil::add(number, base);
}

// The cell at sheet row `row` and column `col` (0-based, Python ints), through the
// source's getCell with the index base added; all three are looked up anew for every
// cell. When getCell is a back-end's own, its read is made without a second call
// through the interpreter (and an unstored xlsx position gives a null object).
py::object cell_at(RowState& st, py::handle row, py::handle col) {
    static const py::handle getCell = pyutil::interned("getCell"), offrow = pyutil::interned("offrow"),
                            offcol = pyutil::interned("offcol");
    py::object get = st.self.attr(getCell);
    py::object r = add_base(row, st.self.attr(offrow));
    py::object c = add_base(col, st.self.attr(offcol));
    if (PyMethod_Check(get.ptr()) && PyMethod_GET_SELF(get.ptr()) == st.self.ptr()) {
        py::handle fn = PyMethod_GET_FUNCTION(get.ptr());
        if (fn.is(xlsx_getcell_method())) return xlsx_cell(st.sheet, r, c);
        if (fn.is(xls_getcell_method())) return xls_cell(st.sheet, r, c);
    }
    return pyutil::call(get, st.sheet, r, c);
}

py::object value_at(RowState& st, py::handle row, py::handle col) {
    static const py::handle value = pyutil::interned("value");
    py::object cell = cell_at(st, row, col);
    if (!cell) return py::none();  // an unstored xlsx position
    return cell.attr(value);
}

py::list build_row(RowState& st, py::handle row) {
    py::list out;
    if (st.grouped.is_none()) {
        for (long long j = st.first_col; j <= st.last_col; ++j) out.append(value_at(st, row, py::int_(j)));
    } else if (st.ismulti) {
        for (py::handle group : st.fmt) {
            py::list part;
            for (py::handle offset : group) part.append(value_at(st, row, pyutil::add(st.c0, offset)));
            out.append(part);
        }
    } else {
        for (py::handle offset : st.grouped) out.append(value_at(st, row, pyutil::add(st.c0, offset)));
    }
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
