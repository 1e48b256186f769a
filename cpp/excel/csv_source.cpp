// ExcelCsv: a delimited text file as a data source. The file is read whole when the
// source loads; the delimiter is the first candidate that splits the first line; rows
// are split by the interpreter's csv reader one line at a time, as the caller asks.
#include <climits>

#include "excel/excel.hpp"
#include "pyutil/fastcall.hpp"
#include "pyutil/generator.hpp"

namespace excel {

namespace {

using namespace pybind11::literals;

PyObject* s_prepareIter = nullptr;
PyObject* s_datareader = nullptr;
PyObject* s_datafmt = nullptr;
PyObject* s_floatEx = nullptr;
PyObject* s_strip = nullptr;
PyObject* k_empty = nullptr;
PyObject* k_field_fmt = nullptr;
PyObject* k_one = nullptr;
PyObject* g_dict = nullptr;

// ---------------------------------------------------------------------------
// The row iterator behind ExcelCsv.iterData. Idle until the first request; then it
// reads the source's reader line by line.

struct Rows : pyutil::GeneratorState {
    PyObject* src = nullptr;          // the source, held until the rows end
    PyObject* datafmt = nullptr;      // the call's column list, completed at the first line
    PyObject* skipline = nullptr;
    PyObject* titlesfirst = nullptr;
    PyObject* grouped = nullptr;      // columns of the data rows
    PyObject* lines = nullptr;        // iterator over the reader
    PyObject* pending = nullptr;      // the first line, after its titles row went out
    PyObject* skip_less1 = nullptr;   // skipline - 1, when skipline is not a plain int
    long long count = 0;              // the current line's number, from 0
    long long skip = 0;               // skipline, when it is a plain int
    bool skip_is_int = false;
    bool titles = false;
    bool started = false;

    Rows(py::handle src_, py::handle datafmt_, py::handle skipline_, py::handle titlesfirst_)
        : src(Py_NewRef(src_.ptr())),
          datafmt(Py_NewRef(datafmt_.ptr())),
          skipline(Py_NewRef(skipline_.ptr())),
          titlesfirst(Py_NewRef(titlesfirst_.ptr())) {}
    ~Rows() override {
        Py_CLEAR(src);
        Py_CLEAR(datafmt);
        Py_CLEAR(skipline);
        Py_CLEAR(titlesfirst);
        Py_CLEAR(grouped);
        Py_CLEAR(lines);
        Py_CLEAR(pending);
        Py_CLEAR(skip_less1);
    }
    bool step(py::object& out) override;
    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(src);
        Py_VISIT(datafmt);
        Py_VISIT(skipline);
        Py_VISIT(titlesfirst);
        Py_VISIT(grouped);
        Py_VISIT(lines);
        Py_VISIT(pending);
        Py_VISIT(skip_less1);
        return 0;
    }
};

// The third item of self.prepareIter(datafmt=...), through the instance.
PyObject* grouped_fields(PyObject* src, PyObject* datafmt) {
    PyObject* method = PyObject_GetAttr(src, s_prepareIter);
    if (!method) return nullptr;
    PyObject* kwnames = PyTuple_Pack(1, s_datafmt);
    PyObject* args[1] = {datafmt};
    PyObject* res = kwnames ? PyObject_Vectorcall(method, args, 0, kwnames) : nullptr;
    Py_XDECREF(kwnames);
    Py_DECREF(method);
    if (!res) return nullptr;
    PyObject* third = PySequence_GetItem(res, 2);
    Py_DECREF(res);
    return third;
}

// Item `k` of a line, indexed as Python indexes a list.
PyObject* field_at(PyObject* line, PyObject* k) {
    if (PyList_CheckExact(line) && PyLong_CheckExact(k)) {
        Py_ssize_t n = PyList_GET_SIZE(line);
        Py_ssize_t i = PyLong_AsSsize_t(k);
        if (i == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return PyObject_GetItem(line, k);
        }
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        PyObject* item = PyList_GET_ITEM(line, i);
        Py_INCREF(item);
        return item;
    }
    return PyObject_GetItem(line, k);
}

inline bool ascii_space(Py_UCS1 c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// str.strip() of a field.
PyObject* stripped(PyObject* field) {
    if (PyUnicode_CheckExact(field) && PyUnicode_IS_ASCII(field)) {
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(field);
        Py_ssize_t n = PyUnicode_GET_LENGTH(field);
        Py_ssize_t a = 0, b = n;
        while (a < b && ascii_space(s[a])) ++a;
        while (b > a && ascii_space(s[b - 1])) --b;
        if (a == 0 && b == n) {
            Py_INCREF(field);
            return field;
        }
        return PyUnicode_Substring(field, a, b);
    }
    return PyObject_CallMethodNoArgs(field, s_strip);
}

// A new list of one entry per item of `columns`, each made by `make(k)`. `make` runs
// Python code (floatEx, a column's own conversions) that may change the caller's list:
// the row is made from a private copy, so every item stays alive and the count holds.
template <typename Make>
PyObject* build_row(PyObject* columns, Make&& make) {
    PyObject* seq = PyList_CheckExact(columns) ? PyList_AsTuple(columns)
                                               : PySequence_Fast(columns, "columns must be iterable");
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    PyObject* row = PyList_New(n);
    if (!row) {
        Py_DECREF(seq);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* entry = make(PySequence_Fast_GET_ITEM(seq, i));
        if (!entry) {
            Py_DECREF(row);
            Py_DECREF(seq);
            return nullptr;
        }
        PyList_SET_ITEM(row, i, entry);
    }
    Py_DECREF(seq);
    return row;
}

// The data row of a line: each selected field stripped, then read as a number by
// floatEx; a field it cannot read stays text.
PyObject* data_row(Rows* r, PyObject* line) {
    PyObject* convert = PyDict_GetItemWithError(g_dict, s_floatEx);
    if (!convert) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'floatEx' is not defined");
        return nullptr;
    }
    Py_INCREF(convert);
    PyObject* row = build_row(r->grouped, [&](PyObject* k) -> PyObject* {
        PyObject* field = field_at(line, k);
        if (!field) return nullptr;
        PyObject* text = stripped(field);
        Py_DECREF(field);
        if (!text) return nullptr;
        PyObject* args[2] = {text, Py_True};
        PyObject* number = PyObject_Vectorcall(convert, args, 2, nullptr);
        if (number) {
            Py_DECREF(text);
            return number;
        }
        // Only ordinary errors mean "no number here"; an interrupt goes on out.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            Py_DECREF(text);
            return nullptr;
        }
        PyErr_Clear();
        return text;
    });
    Py_DECREF(convert);
    return row;
}

// count < skipline, and count == skipline - 1, as Python compares them.
int count_below_skip(Rows* r) {
    if (r->skip_is_int) return r->count < r->skip;
    PyObject* c = PyLong_FromLongLong(r->count);
    if (!c) return -1;
    int res = PyObject_RichCompareBool(c, r->skipline, Py_LT);
    Py_DECREF(c);
    return res;
}

int count_is_last_skipped(Rows* r) {
    if (r->skip_is_int) return r->count == r->skip - 1;
    if (!r->skip_less1) {
        r->skip_less1 = PyNumber_Subtract(r->skipline, k_one);
        if (!r->skip_less1) return -1;
    }
    PyObject* c = PyLong_FromLongLong(r->count);
    if (!c) return -1;
    int res = PyObject_RichCompareBool(c, r->skip_less1, Py_EQ);
    Py_DECREF(c);
    return res;
}

int skip_is_zero(Rows* r) {
    if (r->skip_is_int) return r->skip == 0;
    PyObject* zero = PyLong_FromLong(0);
    if (!zero) return -1;
    int res = PyObject_RichCompareBool(r->skipline, zero, Py_EQ);
    Py_DECREF(zero);
    return res;
}

bool start(Rows* r) {
    r->started = true;
    r->grouped = grouped_fields(r->src, r->datafmt);
    if (!r->grouped) return false;
    PyObject* reader = PyObject_GetAttr(r->src, s_datareader);
    if (!reader) return false;
    r->lines = PyObject_GetIter(reader);
    Py_DECREF(reader);
    if (!r->lines) return false;
    int titles = PyObject_IsTrue(r->titlesfirst);
    if (titles < 0) return false;
    r->titles = titles != 0;
    if (PyLong_CheckExact(r->skipline)) {
        int overflow = 0;
        r->skip = PyLong_AsLongLongAndOverflow(r->skipline, &overflow);
        if (r->skip == -1 && PyErr_Occurred()) return false;
        r->skip_is_int = !overflow && r->skip > LLONG_MIN && r->skip < LLONG_MAX;
    }
    return true;
}

// Line 0 fixes the columns when the call gave none: every field of that line.
bool complete_columns(Rows* r, PyObject* line) {
    int empty = r->datafmt == Py_None;
    if (!empty) {
        empty = PyObject_RichCompareBool(r->datafmt, k_empty, Py_EQ);
        if (empty < 0) return false;
    }
    if (!empty) return true;
    Py_ssize_t n = PyObject_Length(line);
    if (n < 0) return false;
    PyObject* all = PyList_New(n);
    if (!all) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* k = PyLong_FromSsize_t(i);
        if (!k) {
            Py_DECREF(all);
            return false;
        }
        PyList_SET_ITEM(all, i, k);
    }
    Py_SETREF(r->datafmt, all);
    int has = PyObject_IsTrue(r->grouped);
    if (has < 0) return false;
    if (!has) {
        PyObject* grouped = grouped_fields(r->src, r->datafmt);
        if (!grouped) return false;
        Py_SETREF(r->grouped, grouped);
    }
    return true;
}

PyObject* next_row(Rows* r) {
    if (!r->started && !start(r)) return nullptr;
    for (;;) {
        PyObject* line;
        if (r->pending) {
            line = r->pending;  // the titles row went out before this line's data row
            r->pending = nullptr;
        } else {
            line = PyIter_Next(r->lines);
            if (!line) return nullptr;
            if (r->count == 0) {
                if (!complete_columns(r, line)) {
                    Py_DECREF(line);
                    return nullptr;
                }
                int zero = r->titles ? skip_is_zero(r) : 0;
                if (zero < 0) {
                    Py_DECREF(line);
                    return nullptr;
                }
                if (zero) {
                    PyObject* names = build_row(r->datafmt, [](PyObject* k) {
                        return PyUnicode_Format(k_field_fmt, k);
                    });
                    if (names) r->pending = line;
                    else Py_DECREF(line);
                    return names;
                }
            }
        }
        int below = count_below_skip(r);
        if (below < 0) {
            Py_DECREF(line);
            return nullptr;
        }
        if (below) {
            int last = r->titles ? count_is_last_skipped(r) : 0;
            PyObject* raw = nullptr;
            if (last > 0) raw = build_row(r->datafmt, [&](PyObject* k) { return field_at(line, k); });
            Py_DECREF(line);
            if (last < 0 || (last > 0 && !raw)) return nullptr;
            ++r->count;
            if (raw) return raw;
            continue;
        }
        PyObject* row = data_row(r, line);
        Py_DECREF(line);
        if (row) ++r->count;
        return row;
    }
}

bool Rows::step(py::object& out) {
    PyObject* row = next_row(this);
    if (!row) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    out = py::reinterpret_steal<py::object>(row);
    return true;
}

// ---------------------------------------------------------------------------
// The class's methods.

void csv_init(py::object self, py::object filename, py::object load, py::object datafmt,
              py::object delimiter, py::object skipline, py::kwargs kwargs) {
    py::module_::import("builtins").attr("super")(mod_attr("ExcelCsv"), self)
        .attr("__init__")(filename, "datafmt"_a = datafmt, "skipline"_a = skipline);
    self.attr("curfile") = py::none();
    self.attr("datareader") = py::none();
    self.attr("delimiter") = delimiter;
    self.attr("filename") = filename;
    py::object header_only = py::bool_(false);
    if (kwargs.contains("headerOnly")) header_only = kwargs["headerOnly"];
    if (py::bool_(load)) self.attr("_load")(header_only);
}

void csv_load(py::object self, py::object) {
    py::object file = py::module_::import("builtins").attr("open")(self.attr("filename"), "r");
    py::object content;
    try {
        content = file.attr("read")();
    } catch (py::error_already_set&) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
            // the read error is the one to report
        }
        throw;
    }
    file.attr("close")();

    py::object stream = mod_attr("StringIO")(content);
    py::object reader = py::none();
    // `csv` and `next` are looked up for each candidate, as the loop names them.
    for (py::handle candidate : py::iter(self.attr("delimiter"))) {
        reader = mod_attr("csv").attr("reader")(stream, "delimiter"_a = candidate);
        py::object row = mod_attr("next")(reader);
        stream.attr("seek")(0);
        if (!row.is_none() && py::len(row) > 1) {
            self.attr("curfile") = stream;
            self.attr("delimiter") = candidate;
            self.attr("datareader") = reader;
            py::list titles;
            for (py::handle field : row) titles.append(field.attr("strip")());
            self.attr("titles") = titles;
            break;
        }
    }
    self.attr("datareader") = reader;
    self.attr("loaded") = true;
}

py::object csv_iter_data(py::object self, py::object datafmt, py::object skipline,
                         py::object titlesfirst, py::kwargs) {
    static py::handle name = pyutil::interned("iterData"), qualname = pyutil::interned("ExcelCsv.iterData");
    return pyutil::make_python_generator(std::make_unique<Rows>(self, datafmt, skipline, titlesfirst), name,
                                         qualname);
}

py::list csv_range_names(py::object) { return py::list(); }
py::list csv_data_ranges(py::object) { return py::list(); }
void csv_save(py::object) {}

}  // namespace

void add_csv_members(pyutil::Members& members) {
    py::module_& m = module();
    g_dict = PyModule_GetDict(m.ptr());
    s_prepareIter = pyutil::interned("prepareIter").ptr();
    s_datareader = pyutil::interned("datareader").ptr();
    s_datafmt = pyutil::interned("datafmt").ptr();
    s_floatEx = pyutil::interned("floatEx").ptr();
    s_strip = pyutil::interned("strip").ptr();
    k_empty = pyutil::interned("").ptr();
    k_field_fmt = pyutil::interned("field_%d").ptr();
    k_one = PyLong_FromLong(1);
    if (!k_one) throw py::error_already_set();

    using pyutil::fast_method;
    py::handle none = Py_None, no = Py_False;
    members.add("ExcelCsv.__init__",
                fast_method("ExcelCsv.__init__",
                            "__init__(self, filename, load=True, datafmt='', delimiter=';\\t', skipline=0, "
                            "**kwargs)\n--\n\n",
                            {"self", "filename", {"load", py::handle(Py_True)}, {"datafmt", ""},
                             {"delimiter", ";\t"}, {"skipline", 0}, "**kwargs"},
                            &csv_init));
    members.add("ExcelCsv._load", fast_method("ExcelCsv._load", "_load(self, headerOnly=False)\n--\n\n",
                                              {"self", {"headerOnly", no}}, &csv_load));
    members.add("ExcelCsv.iterData",
                fast_method("ExcelCsv.iterData",
                            "iterData(self, datafmt=None, skipline=-1, titlesfirst=False, **kwargs)\n--\n\n",
                            {"self", {"datafmt", none}, {"skipline", -1}, {"titlesfirst", no}, "**kwargs"},
                            &csv_iter_data));
    members.add("ExcelCsv.range_names",
                fast_method("ExcelCsv.range_names", "range_names(self)\n--\n\n", {"self"}, &csv_range_names));
    members.add("ExcelCsv.get_data_ranges", fast_method("ExcelCsv.get_data_ranges", "get_data_ranges(self)\n--\n\n",
                                                        {"self"}, &csv_data_ranges));
    members.add("ExcelCsv.save", fast_method("ExcelCsv.save", "save(self)\n--\n\n", {"self"}, &csv_save));
}

}  // namespace excel
