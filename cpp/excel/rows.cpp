// ExcelMS.iterData: the rows of a workbook range, read lazily through the back-end's
// getCell. The call only records its arguments; the range is resolved, the title row
// detected and each row read when the caller asks for it.
#include "excel/backend.hpp"

#include <climits>
#include <memory>
#include <string>

namespace excel {

namespace {

using namespace pybind11::literals;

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
// through the interpreter (and an unstored xlsx position gives a null object).
py::object cell_at(RowState& st, py::handle row, py::handle col) {
    py::object get = getattr_fast(st.self, name_getCell);
    py::object r = add_base(row, getattr_fast(st.self, name_offrow));
    py::object c = add_base(col, getattr_fast(st.self, name_offcol));
    if (PyMethod_Check(get.ptr()) && PyMethod_GET_SELF(get.ptr()) == st.self.ptr()) {
        PyObject* fn = PyMethod_GET_FUNCTION(get.ptr());
        if (fn == xlsx_getcell_function()) return xlsx_cell(st.sheet, r, c, false);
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

// ---------------------------------------------------------------------------
// The generator object: Python's generator protocol for one iteration, named like
// the method it came from. A plain type of the interpreter's own so that the garbage
// collector sees what an iteration holds (a source that keeps its own iteration forms
// a cycle).

struct GenObject {
    PyObject_HEAD
    RowState* state;
    bool started;
    bool running;
};

PyTypeObject* generator_type = nullptr;

// Let go of everything the iteration holds; it is finished for good.
void release(GenObject* gen) {
    RowState* st = gen->state;
    gen->state = nullptr;
    delete st;  // may run Python code (finalizers), after the object no longer points at it
}

template <typename F>
PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyObject* gen_next(PyObject* self) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (gen->running) {
        // a getCell or isnum that advances this same iteration from inside a step
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (!gen->state) return nullptr;
    gen->started = true;
    gen->running = true;
    py::object out;
    bool more = false;
    PyObject* result = guarded([&]() -> PyObject* {
        more = step(*gen->state, out);
        return Py_None;
    });
    gen->running = false;
    if (!result || !more) {
        // an error or the end finishes the iteration; keep a pending error intact
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        release(gen);
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    return out.release().ptr();
}

PyObject* gen_send(PyObject* self, PyObject* value) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (!gen->started && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* row = gen_next(self);
    if (!row && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return row;
}

PyObject* gen_close(PyObject* self, PyObject*) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    release(gen);
    Py_RETURN_NONE;
}

// Nothing inside catches: the exception leaves at once and the iteration ends.
PyObject* gen_throw(PyObject* self, PyObject* args) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    PyObject *type, *value = Py_None, *tb = Py_None;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &tb)) return nullptr;
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    release(gen);
    if (PyExceptionInstance_Check(type)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type)), type);
    } else if (PyExceptionClass_Check(type)) {
        PyErr_SetObject(type, value);
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
    }
    return nullptr;
}

PyObject* gen_name(PyObject*, void*) { return PyUnicode_FromString("iterData"); }
PyObject* gen_qualname(PyObject*, void*) { return PyUnicode_FromString("ExcelMS.iterData"); }

int gen_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    RowState* st = reinterpret_cast<GenObject*>(self)->state;
    if (st) {
        for (py::object* held : {&st->self, &st->datarange, &st->datafmt, &st->skipline, &st->titlesfirst,
                                 &st->fmt, &st->grouped, &st->sheet, &st->c0, &st->skip})
            Py_VISIT(held->ptr());
    }
    return 0;
}

int gen_clear(PyObject* self) {
    auto* gen = reinterpret_cast<GenObject*>(self);
    if (!gen->running) release(gen);
    return 0;
}

void gen_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    release(reinterpret_cast<GenObject*>(self));
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef gen_methods[] = {
    {"send", reinterpret_cast<PyCFunction>(gen_send), METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(gen_throw), METH_VARARGS, nullptr},
    {"close", reinterpret_cast<PyCFunction>(gen_close), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gen_getset[] = {
    {"__name__", gen_name, nullptr, nullptr, nullptr},
    {"__qualname__", gen_qualname, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void make_generator_type() {
    static std::string name = std::string(py::str(module().attr("__name__"))) + ".RowGenerator";
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(gen_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(gen_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(gen_clear)},
        {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(gen_next)},
        {Py_tp_methods, gen_methods},
        {Py_tp_getset, gen_getset},
        {0, nullptr},
    };
    PyType_Spec spec = {name.c_str(), sizeof(GenObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) throw py::error_already_set();
    generator_type = reinterpret_cast<PyTypeObject*>(type);  // kept for the life of the process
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
    GenObject* gen = PyObject_GC_New(GenObject, generator_type);
    if (!gen) throw py::error_already_set();
    gen->state = st.release();
    gen->started = false;
    gen->running = false;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(gen));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(gen));
}

}  // namespace

void add_rows_members(pyutil::Members& members) {
    make_generator_type();
    members.add("ExcelMS.iterData",
                pyutil::method("iterData", &iter_data,
                               "iterData(self, datarange='', datafmt=None, skipline=-1, titlesfirst=False, "
                               "**kwargs)\n--\n\n",
                               py::arg("self"), py::arg("datarange") = "", py::arg("datafmt") = py::none(),
                               py::arg("skipline") = -1, py::arg("titlesfirst") = false));
}

}  // namespace excel
