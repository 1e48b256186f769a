// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
#include "excel/backend.hpp"

#include <climits>
#include <memory>

namespace excel {

namespace {

using namespace pybind11::literals;

// Python's generator protocol for one iteration, named like the method it came from.
class RowGenerator {
public:
    explicit RowGenerator(pyutil::LazyIter::Step step) : rows_(std::move(step)) {}

    py::object next() {
        // A getCell or isnum that advances this same iteration from inside a step
        // would otherwise run the steps re-entrantly.
        if (running_) pyutil::raise(PyExc_ValueError, "generator already executing");
        started_ = true;
        running_ = true;
        try {
            py::object row = rows_.next();
            running_ = false;
            return row;
        } catch (...) {
            running_ = false;
            throw;
        }
    }
    py::object send(py::object value) {
        if (!started_ && !value.is_none())
            pyutil::raise(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return next();
    }
    void close() {
        if (running_) pyutil::raise(PyExc_ValueError, "generator already executing");
        rows_.finish();
    }
    // Nothing inside catches: the exception leaves at once and the iteration ends.
    [[noreturn]] void throw_(py::object type, py::object value, py::object traceback) {
        (void)traceback;
        if (running_) pyutil::raise(PyExc_ValueError, "generator already executing");
        rows_.finish();
        if (PyExceptionInstance_Check(type.ptr()))
            pyutil::raise_with(py::reinterpret_borrow<py::object>((PyObject*)Py_TYPE(type.ptr())), type);
        if (!PyExceptionClass_Check(type.ptr()))
            pyutil::raise(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
        pyutil::raise_with(type, value);
    }

private:
    pyutil::LazyIter rows_;
    bool started_ = false;
    bool running_ = false;
};

struct RowState {
    // recorded at the call
    py::object self, datarange, datafmt, skipline, titlesfirst;
    // from the first request on
    int stage = 0;  // 0 created, 1 data rows begin, 2 in rows
    py::object fmt, grouped;
    bool ismulti = false;
    py::object sheet, c0;
    long long first_col = 0, last_col = -1;
    long long r0 = 0, row = 0, last_row = -1;
    py::object skip;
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
// through the interpreter.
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
    return getattr_fast(cell_at(st, row, col), name_value);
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
    if (py::hasattr(cell, "data_type")) return xlsx_is_text_cell(cell);
    return !truth(mod_attr("isnum")(cell.attr("value")));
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

bool step(RowState& st, py::object& out) {
    if (st.stage == 0) {
        resolve(st);
        st.stage = 1;
        if (truth(st.titlesfirst)) {
            out = build_row(st, st.r0);
            return true;
        }
    }
    if (st.stage == 1) {
        st.row = index_value(add(py::int_(st.r0), st.skip));
        st.stage = 2;
    }
    if (st.row > st.last_row) return false;
    out = build_row(st, st.row);
    ++st.row;
    return true;
}

py::object iter_data(py::object self, py::object datarange, py::object datafmt, py::object skipline,
                     py::object titlesfirst, py::kwargs kwargs) {
    (void)kwargs;
    auto st = std::make_shared<RowState>();
    st->self = self;
    st->datarange = datarange;
    st->datafmt = datafmt;
    st->skipline = skipline;
    st->titlesfirst = titlesfirst;
    auto gen = new RowGenerator([st](py::object& out) { return step(*st, out); });
    return py::cast(gen, py::return_value_policy::take_ownership);
}

void register_generator_type() {
    py::module_& m = module();
    py::class_<RowGenerator> cls(m, "RowGenerator", py::module_local());
    cls.def("__iter__", [](py::object it) { return it; })
        .def("__next__", &RowGenerator::next)
        .def("send", &RowGenerator::send, py::arg("value"))
        .def("throw", &RowGenerator::throw_, py::arg("type"), py::arg("value") = py::none(),
             py::arg("traceback") = py::none())
        .def("close", &RowGenerator::close);
    // A type's own __name__ cannot be set through setattr, so the instance-level
    // names go straight into the type's dictionary.
    auto put = [&](const char* key, const char* text) {
        py::object getter = py::cpp_function([text](py::object) { return py::str(text); });
        py::object prop = py::module_::import("builtins").attr("property")(getter);
        PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
        if (PyDict_SetItemString(dict, key, prop.ptr()) < 0) throw py::error_already_set();
    };
    put("__name__", "iterData");
    put("__qualname__", "ExcelMS.iterData");
    PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    // The type must outlive its removal from the module namespace: pybind11 forgets a
    // registered type once its type object is freed.
    pyutil::keep(cls);
    py::delattr(m, "RowGenerator");
}

}  // namespace

void add_rows_members(pyutil::Members& members) {
    register_generator_type();
    members.add("ExcelMS.iterData",
                pyutil::method("iterData", &iter_data,
                               "iterData(self, datarange='', datafmt=None, skipline=-1, titlesfirst=False, "
                               "**kwargs)\n--\n\n",
                               py::arg("self"), py::arg("datarange") = "", py::arg("datafmt") = py::none(),
                               py::arg("skipline") = -1, py::arg("titlesfirst") = false));
}

}  // namespace excel
