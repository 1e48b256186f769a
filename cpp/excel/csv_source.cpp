// ExcelCsv: a delimited text file as a data source. The file is read whole when the
// source loads; the delimiter is the first candidate that splits the first line; rows
// are split by the interpreter's csv reader one line at a time, as the caller asks.
#include "excel/excel.hpp"

#include <climits>
#include <memory>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::steal;
using pyutil::truth;

// The names the rows use, made when the module loads (define_csv).
struct Names {
    py::handle strip = pyutil::interned("strip"), floatEx = pyutil::interned("floatEx"),
               field_fmt = pyutil::interned("field_%d"), iterData = pyutil::interned("iterData"),
               qualname = pyutil::interned("ExcelCsv.iterData");
};
const Names& names() { return pyutil::kept<Names>(); }

// ---------------------------------------------------------------------------
// The row iterator behind ExcelCsv.iterData. Idle until the first request; then it
// reads the source's reader line by line.

struct Rows : pyutil::GeneratorState {
    Held src{this};          // the source, held until the rows end
    Held datafmt{this};      // the call's column list, completed at the first line
    Held skipline{this};
    Held titlesfirst{this};
    Held grouped{this};      // columns of the data rows
    Held lines{this};        // iterator over the reader
    Held pending{this};      // the first line, after its titles row went out
    Held float_ex{this};     // floatEx as last looked up, while the module's namespace holds it
    uint64_t float_ex_stamp = 0;
    long long count = 0;     // the current line's number, from 0
    long long skip = 0;      // skipline, when `skip_is_int`
    bool skip_is_int = false;
    bool titles = false;
    bool started = false;
    pyutil::Objects entries;  // the entries of the row being made; empty between rows

    bool step(py::object& out) override;
};

// The third item of self.prepareIter(datafmt=...), through the instance.
py::object grouped_fields(py::handle src, py::handle datafmt) {
    return pyutil::item(src.attr("prepareIter")("datafmt"_a = datafmt), 2);
}

// Item `k` of a line, indexed as Python indexes a list.
py::object field_at(py::handle line, py::handle k) {
    if (PyList_CheckExact(line.ptr()) && PyLong_CheckExact(k.ptr())) {
        Py_ssize_t n = PyList_GET_SIZE(line.ptr());
        Py_ssize_t i = PyLong_AsSsize_t(k.ptr());
        if (i == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return pyutil::item(line, k);
        }
        if (i < 0) i += n;
        if (i < 0 || i >= n) pyutil::raise(PyExc_IndexError, "list index out of range");
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(line.ptr(), i));
    }
    return pyutil::item(line, k);
}

inline bool ascii_space(Py_UCS1 c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// str.strip() of a field.
py::object stripped(py::handle field) {
    if (PyUnicode_CheckExact(field.ptr()) && PyUnicode_IS_ASCII(field.ptr())) {
        const Py_UCS1* s = PyUnicode_1BYTE_DATA(field.ptr());
        Py_ssize_t n = PyUnicode_GET_LENGTH(field.ptr());
        Py_ssize_t a = 0, b = n;
        while (a < b && ascii_space(s[a])) ++a;
        while (b > a && ascii_space(s[b - 1])) --b;
        if (a == 0 && b == n) return py::reinterpret_borrow<py::object>(field);
        return steal(PyUnicode_Substring(field.ptr(), a, b));
    }
    return pyutil::call_method(field, names().strip);
}

// A new list of one entry per item of `columns`, each made by `make(k)`. `make` runs
// Python code (floatEx, a column's own conversions) that may change the caller's list:
// the entries are made over a private copy, so every item stays alive and the count
// holds, and the list is made once they all exist (in `entries`, kept from row to row).
template <typename Make>
py::list build_row(pyutil::Objects& entries, py::handle columns, Make&& make) {
    py::object seq = steal(PySequence_Tuple(columns.ptr()));  // a tuple holds its items
    Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
    entries.clear();
    entries.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) entries.push_back(make(PyTuple_GET_ITEM(seq.ptr(), i)));
    return pyutil::list_from(entries);
}

// The data row of a line: each selected field stripped, then read as a number by
// floatEx; a field it cannot read stays text.
py::list data_row(Rows& r, py::handle line) {
    py::handle floatEx = names().floatEx;
    py::handle globals = PyModule_GetDict(module().ptr());
    return build_row(r.entries, r.grouped, [&](py::handle k) -> py::object {
        py::object text = stripped(field_at(line, k));
        // Looked up for each field once it is stripped, as `floatEx(text, True)` in a loop
        // reads it: a replacement made while the row is built serves the next field. A
        // failing look-up is no call of it, and goes on out.
        py::object convert = pyutil::kept_global(globals, floatEx, r.float_ex, r.float_ex_stamp);
        PyObject* args[2] = {text.ptr(), Py_True};
        PyObject* number = PyObject_Vectorcall(convert.ptr(), args, 2, nullptr);
        if (number) return py::reinterpret_steal<py::object>(number);
        // Only ordinary errors mean "no number here"; an interrupt, and a lack of memory
        // (which says nothing of the text), go on out.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
            throw py::error_already_set();
        PyErr_Clear();
        return text;
    });
}

// count < skipline, count == skipline - 1 and skipline == 0, as Python compares them.
bool count_below_skip(const Rows& r) {
    if (r.skip_is_int) return r.count < r.skip;
    return pyutil::compare(py::int_(r.count), r.skipline, Py_LT);
}

bool count_is_last_skipped(const Rows& r) {
    if (r.skip_is_int) return r.count == r.skip - 1;
    return pyutil::equals(py::int_(r.count), pyutil::sub(r.skipline, py::int_(1)));
}

bool skip_is_zero(const Rows& r) {
    if (r.skip_is_int) return r.skip == 0;
    return pyutil::equals(r.skipline, py::int_(0));
}

void start(Rows& r) {
    r.started = true;
    r.grouped = grouped_fields(r.src, r.datafmt);
    r.lines = steal(PyObject_GetIter(r.src.attr("datareader").ptr()));
    r.titles = truth(r.titlesfirst);
    r.skip_is_int = pyutil::exact_int(r.skipline, r.skip) && r.skip > LLONG_MIN && r.skip < LLONG_MAX;
}

// Line 0 fixes the columns when the call gave none: every field of that line.
void complete_columns(Rows& r, py::handle line) {
    if (!r.datafmt.is_none() && !pyutil::equals(r.datafmt, py::str(""))) return;
    size_t n = py::len(line);
    pyutil::Objects all;
    all.reserve(n);
    for (size_t i = 0; i < n; ++i) all.push_back(py::int_(i));
    r.datafmt = pyutil::list_from(all);
    if (!truth(r.grouped)) r.grouped = grouped_fields(r.src, r.datafmt);
}

bool Rows::step(py::object& out) {
    Rows& r = *this;
    if (!r.started) start(r);
    for (;;) {
        py::object line;
        if (r.pending) {
            line = std::move(r.pending);  // the titles row went out before this line's data row
            r.pending = py::object();
        } else {
            PyObject* next = PyIter_Next(r.lines.ptr());
            if (!next) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return false;
            }
            line = py::reinterpret_steal<py::object>(next);
            if (r.count == 0) {
                complete_columns(r, line);
                if (r.titles && skip_is_zero(r)) {
                    py::handle field_fmt = names().field_fmt;
                    out = build_row(r.entries, r.datafmt,
                                    [field_fmt](py::handle k) { return pyutil::percent(field_fmt, k); });
                    r.pending = line;
                    return true;
                }
            }
        }
        if (count_below_skip(r)) {
            // the skipped lines go out as they are only as the titles row, just before the data
            bool last = r.titles && count_is_last_skipped(r);
            py::object raw;
            if (last) raw = build_row(r.entries, r.datafmt, [&](py::handle k) { return field_at(line, k); });
            ++r.count;
            if (last) {
                out = raw;
                return true;
            }
            continue;
        }
        out = data_row(r, line);
        ++r.count;
        return true;
    }
}

// ---------------------------------------------------------------------------
// The class's methods.

void csv_init(py::object self, py::object filename, py::object load, py::object datafmt, py::object delimiter,
              py::object skipline, py::kwargs kwargs) {
    global("super")(global("ExcelCsv"), self).attr("__init__")(filename, "datafmt"_a = datafmt, "skipline"_a = skipline);
    self.attr("curfile") = py::none();
    self.attr("datareader") = py::none();
    self.attr("delimiter") = delimiter;
    self.attr("filename") = filename;
    py::object header_only = kwargs.contains("headerOnly") ? py::object(kwargs["headerOnly"]) : py::bool_(false);
    if (truth(load)) self.attr("_load")(header_only);
}

void csv_load(py::object self, py::object) {
    py::object file = global("open")(self.attr("filename"), "r");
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

    // The content is kept once, as the string it was read as: a StringIO would hold
    // four bytes per character of it.
    py::object stream = text_stream(content);
    py::object reader = py::none();
    // `csv` and `next` are looked up for each candidate, as the loop names them.
    for (py::handle candidate : py::iter(self.attr("delimiter"))) {
        reader = global("csv").attr("reader")(stream, "delimiter"_a = candidate);
        py::object row = global("next")(reader);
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

py::object csv_iter_data(py::object self, py::object datafmt, py::object skipline, py::object titlesfirst,
                         py::kwargs) {
    auto rows = std::make_unique<Rows>();
    rows->src = self;
    rows->datafmt = datafmt;
    rows->skipline = skipline;
    rows->titlesfirst = titlesfirst;
    return pyutil::make_python_generator(std::move(rows), names().iterData, names().qualname);
}

py::list csv_range_names(py::object) { return py::list(); }
py::list csv_data_ranges(py::object) { return py::list(); }
void csv_save(py::object) {}

}  // namespace

void define_csv(pyutil::Definitions& defs) {
    pyutil::make_kept<Names>();
    py::handle none = Py_None, no = Py_False, yes = Py_True;
    defs.method("ExcelCsv.__init__",
                {"self", "filename", {"load", yes}, {"datafmt", ""}, {"delimiter", ";\t"}, {"skipline", 0}, "**kwargs"},
                &csv_init);
    defs.method("ExcelCsv._load", {"self", {"headerOnly", no}}, &csv_load);
    defs.method("ExcelCsv.iterData", {"self", {"datafmt", none}, {"skipline", -1}, {"titlesfirst", no}, "**kwargs"},
                &csv_iter_data);
    defs.method("ExcelCsv.range_names", {"self"}, &csv_range_names);
    defs.method("ExcelCsv.get_data_ranges", {"self"}, &csv_data_ranges);
    defs.method("ExcelCsv.save", {"self"}, &csv_save);
}

}  // namespace excel
