// The in-memory text stream of a delimited text file: the file's decoded content kept as
// one string (one byte per character for ASCII text, where a StringIO keeps four), read
// line by line by the csv reader and rewound with seek(0). It reads as a StringIO does:
// a line ends after "\n" (a "\r" stays inside the line), positions count characters.
// It is a read-only io.TextIOBase, registered with the ABC rather than derived from it so
// that an instance stays one string and a position: writes fail with
// io.UnsupportedOperation, and every operation on a closed stream with ValueError, as
// io's own streams do.
//
// The csv reader asks for one line per row, so the line search runs on the string's
// own storage.
#include "excel/excel.hpp"

#include <cstring>

namespace excel {

namespace {

struct TextStream {
    PyObject_HEAD
    PyObject* text;   // the whole content; null once closed
    Py_ssize_t pos;   // in characters, may lie beyond the end after a seek
};

TextStream* as_stream(PyObject* self) { return reinterpret_cast<TextStream*>(self); }

bool check_open(TextStream* s) {
    if (s->text) return true;
    PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
    return false;
}

// Where the line that starts at `from` ends: just after its "\n", or at `end`.
Py_ssize_t line_end(PyObject* text, Py_ssize_t from, Py_ssize_t end) {
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: {
            const auto* s = static_cast<const Py_UCS1*>(data);
            const void* hit = std::memchr(s + from, '\n', static_cast<size_t>(end - from));
            return hit ? static_cast<const Py_UCS1*>(hit) - s + 1 : end;
        }
        case PyUnicode_2BYTE_KIND: {
            const auto* s = static_cast<const Py_UCS2*>(data);
            for (Py_ssize_t i = from; i < end; ++i)
                if (s[i] == '\n') return i + 1;
            return end;
        }
        default: {
            const auto* s = static_cast<const Py_UCS4*>(data);
            for (Py_ssize_t i = from; i < end; ++i)
                if (s[i] == '\n') return i + 1;
            return end;
        }
    }
}

// The next line, at most `limit` characters of it (-1: no limit); "" at the end.
PyObject* next_line(TextStream* s, Py_ssize_t limit) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(s->text);
    if (s->pos >= length) return PyUnicode_New(0, 0);
    Py_ssize_t end = limit >= 0 && limit < length - s->pos ? s->pos + limit : length;
    Py_ssize_t stop = line_end(s->text, s->pos, end);
    PyObject* line = PyUnicode_Substring(s->text, s->pos, stop);
    if (line) s->pos = stop;
    return line;
}

PyObject* stream_iternext(PyObject* self) {
    TextStream* s = as_stream(self);
    if (!check_open(s)) return nullptr;
    if (s->pos >= PyUnicode_GET_LENGTH(s->text)) return nullptr;  // the end: StopIteration
    return next_line(s, -1);
}

// A size argument as StringIO takes it: an integer, or None for "all". An integer's
// __index__ is Python code that may close the stream, so callers check the stream after
// this, never before.
bool size_arg(PyObject* const* args, Py_ssize_t nargs, const char* name, Py_ssize_t& size) {
    size = -1;
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "%s expected at most 1 argument, got %zd", name, nargs);
        return false;
    }
    if (nargs == 0 || args[0] == Py_None) return true;
    PyObject* index = PyNumber_Index(args[0]);
    if (!index) return false;
    size = PyLong_AsSsize_t(index);
    Py_DECREF(index);
    return !(size == -1 && PyErr_Occurred());
}

PyObject* stream_readline(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    TextStream* s = as_stream(self);
    Py_ssize_t size;
    if (!size_arg(args, nargs, "readline", size) || !check_open(s)) return nullptr;
    return next_line(s, size < 0 ? -1 : size);
}

PyObject* stream_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    TextStream* s = as_stream(self);
    Py_ssize_t size;
    if (!size_arg(args, nargs, "read", size) || !check_open(s)) return nullptr;
    Py_ssize_t length = PyUnicode_GET_LENGTH(s->text);
    if (s->pos >= length) return PyUnicode_New(0, 0);
    Py_ssize_t end = size >= 0 && size < length - s->pos ? s->pos + size : length;
    PyObject* out = PyUnicode_Substring(s->text, s->pos, end);
    if (out) s->pos = end;
    return out;
}

// readlines(hint=-1) as io's streams read it: every line, or, for a positive hint, lines
// until their total length exceeds the hint.
PyObject* stream_readlines(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    TextStream* s = as_stream(self);
    Py_ssize_t hint;
    if (!size_arg(args, nargs, "readlines", hint)) return nullptr;
    PyObject* lines = PyList_New(0);  // may run a gc callback, so the stream is checked after it
    if (!lines) return nullptr;
    if (!check_open(s)) {
        Py_DECREF(lines);
        return nullptr;
    }
    // Nothing below runs Python code: the text stays while the lines are taken.
    Py_ssize_t total = 0;
    while (s->pos < PyUnicode_GET_LENGTH(s->text)) {
        Py_ssize_t from = s->pos;
        PyObject* line = next_line(s, -1);
        if (!line || PyList_Append(lines, line) < 0) {
            Py_XDECREF(line);
            Py_DECREF(lines);
            return nullptr;
        }
        Py_DECREF(line);
        total += s->pos - from;
        if (hint > 0 && total > hint) break;
    }
    return lines;
}

// seek(pos, whence=0) as StringIO takes it: any position from the start, only 0 from
// the current position or the end.
PyObject* stream_seek(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    TextStream* s = as_stream(self);
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "seek expected 1 or 2 arguments, got %zd", nargs);
        return nullptr;
    }
    PyObject* index = PyNumber_Index(args[0]);
    if (!index) return nullptr;
    Py_ssize_t pos = PyLong_AsSsize_t(index);
    Py_DECREF(index);
    if (pos == -1 && PyErr_Occurred()) return nullptr;
    long whence = 0;
    if (nargs == 2) {
        whence = PyLong_AsLong(args[1]);
        if (whence == -1 && PyErr_Occurred()) return nullptr;
    }
    if (!check_open(s)) return nullptr;  // after the conversions: they may run Python code
    if (whence != 0 && whence != 1 && whence != 2) {
        PyErr_Format(PyExc_ValueError, "Invalid whence (%ld, should be 0, 1 or 2)", whence);
        return nullptr;
    }
    if (pos < 0 && whence == 0) {
        PyErr_Format(PyExc_ValueError, "Negative seek position %zd", pos);
        return nullptr;
    }
    if (whence != 0 && pos != 0) {
        PyErr_SetString(PyExc_OSError,
                        whence == 1 ? "Can't do nonzero cur-relative seeks" : "Can't do nonzero end-relative seeks");
        return nullptr;
    }
    if (whence == 2) s->pos = PyUnicode_GET_LENGTH(s->text);
    else if (whence == 0) s->pos = pos;
    return PyLong_FromSsize_t(s->pos);
}

PyObject* stream_tell(PyObject* self, PyObject*) {
    TextStream* s = as_stream(self);
    if (!check_open(s)) return nullptr;
    return PyLong_FromSsize_t(s->pos);
}

PyObject* stream_getvalue(PyObject* self, PyObject*) {
    TextStream* s = as_stream(self);
    if (!check_open(s)) return nullptr;
    return Py_NewRef(s->text);
}

PyObject* stream_close(PyObject* self, PyObject*) {
    Py_CLEAR(as_stream(self)->text);  // the content goes with it
    Py_RETURN_NONE;
}

// What a stream answers about itself: while it is open, a constant.
PyObject* stream_true(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) return nullptr;
    Py_RETURN_TRUE;
}
PyObject* stream_false(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) return nullptr;
    Py_RETURN_FALSE;
}
PyObject* stream_none(PyObject* self, PyObject*) {  // flush: nothing is ever buffered
    if (!check_open(as_stream(self))) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_enter(PyObject* self, PyObject*) {
    if (!check_open(as_stream(self))) return nullptr;
    return Py_NewRef(self);
}

PyObject* stream_exit(PyObject* self, PyObject*) { return stream_close(self, nullptr); }

// The operations a read-only stream refuses, with the words io's own streams use.
PyObject* unsupported_operation = nullptr;  // io.UnsupportedOperation, kept for the life of the process

PyObject* refuse(PyObject* self, const char* what) {
    if (check_open(as_stream(self))) PyErr_SetString(unsupported_operation, what);
    return nullptr;
}

PyObject* stream_write(PyObject* self, PyObject*) { return refuse(self, "not writable"); }
PyObject* stream_writelines(PyObject* self, PyObject*) { return refuse(self, "not writable"); }
PyObject* stream_fileno(PyObject* self, PyObject*) { return refuse(self, "fileno"); }
PyObject* stream_detach(PyObject* self, PyObject*) { return refuse(self, "detach"); }

PyObject* stream_truncate(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "truncate expected at most 1 argument, got %zd", nargs);
        return nullptr;
    }
    return refuse(self, "truncate");
}

// Copies and pickles are refused: rebuilding a stream would need a module-level name for
// the pickle to call, and the module holds only the names its callers know.
PyObject* stream_reduce(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "cannot pickle 'TextStream' object");
    return nullptr;
}

PyObject* stream_closed(PyObject* self, void*) { return PyBool_FromLong(as_stream(self)->text == nullptr); }

// newlines and line_buffering as a StringIO without newline translation has them.
PyObject* stream_newlines(PyObject* self, void*) {
    if (!check_open(as_stream(self))) return nullptr;
    Py_RETURN_NONE;
}
PyObject* stream_line_buffering(PyObject* self, void*) {
    if (!check_open(as_stream(self))) return nullptr;
    Py_RETURN_FALSE;
}
PyObject* stream_no_codec(PyObject*, void*) { Py_RETURN_NONE; }  // encoding, errors: text in, text out

PyObject* stream_iter(PyObject* self) {
    if (!check_open(as_stream(self))) return nullptr;
    return Py_NewRef(self);
}

void stream_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(as_stream(self)->text);
    type->tp_free(self);
    Py_DECREF(type);
}

PyTypeObject* stream_type = nullptr;  // kept for the life of the process

}  // namespace

void define_text_stream(py::module_& m) {
    static PyMethodDef methods[] = {
        {"readline", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(stream_readline)), METH_FASTCALL,
         nullptr},
        {"readlines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(stream_readlines)), METH_FASTCALL,
         nullptr},
        {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(stream_read)), METH_FASTCALL, nullptr},
        {"seek", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(stream_seek)), METH_FASTCALL, nullptr},
        {"tell", stream_tell, METH_NOARGS, nullptr},
        {"getvalue", stream_getvalue, METH_NOARGS, nullptr},
        {"close", stream_close, METH_NOARGS, nullptr},
        {"readable", stream_true, METH_NOARGS, nullptr},
        {"seekable", stream_true, METH_NOARGS, nullptr},
        {"writable", stream_false, METH_NOARGS, nullptr},
        {"isatty", stream_false, METH_NOARGS, nullptr},
        {"flush", stream_none, METH_NOARGS, nullptr},
        {"write", stream_write, METH_O, nullptr},
        {"writelines", stream_writelines, METH_O, nullptr},
        {"truncate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(stream_truncate)), METH_FASTCALL,
         nullptr},
        {"fileno", stream_fileno, METH_NOARGS, nullptr},
        {"detach", stream_detach, METH_NOARGS, nullptr},
        {"__enter__", stream_enter, METH_NOARGS, nullptr},
        {"__exit__", stream_exit, METH_VARARGS, nullptr},
        {"__reduce__", stream_reduce, METH_NOARGS, nullptr},
        {"__reduce_ex__", stream_reduce, METH_O, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        {"closed", stream_closed, nullptr, nullptr, nullptr},
        {"newlines", stream_newlines, nullptr, nullptr, nullptr},
        {"line_buffering", stream_line_buffering, nullptr, nullptr, nullptr},
        {"encoding", stream_no_codec, nullptr, nullptr, nullptr},
        {"errors", stream_no_codec, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
        {Py_tp_iter, reinterpret_cast<void*>(stream_iter)},
        {Py_tp_iternext, reinterpret_cast<void*>(stream_iternext)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    stream_type = pyutil::new_native_type(m, "TextStream", sizeof(TextStream),
                                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots);
    py::object io = py::module_::import("io");
    unsupported_operation = py::object(io.attr("UnsupportedOperation")).release().ptr();
    io.attr("TextIOBase").attr("register")(py::handle(reinterpret_cast<PyObject*>(stream_type)));
}

py::object text_stream(py::handle content) {
    if (!PyUnicode_Check(content.ptr())) {
        PyErr_Format(PyExc_TypeError, "initial_value must be str or None, not %.200s", Py_TYPE(content.ptr())->tp_name);
        throw py::error_already_set();
    }
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(content.ptr()) < 0) throw py::error_already_set();
#endif
    TextStream* s = PyObject_New(TextStream, stream_type);
    if (!s) throw py::error_already_set();
    s->text = Py_NewRef(content.ptr());
    s->pos = 0;
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(s));
}

}  // namespace excel
