// The fileprobe module: what its source files share.
#pragma once

#include "pyutil/fastcall.hpp"

namespace fileprobe {

using pyutil::call;
using pyutil::call_method;
using pyutil::key;

inline py::object text(const char* literal) { return py::reinterpret_borrow<py::object>(key(literal)); }

// The module object, kept for the life of the process.
py::module_& module();

// A name as the module's own code would see it: the module's namespace first, then the
// built-ins, so that a value bound in the module later (a test's replacement, a new
// `KOmagic`) is the one used. A name found in neither raises NameError. `name` must be a
// literal, as for `key`.
py::object global(const char* name);

inline bool equals(py::handle a, const char* literal) {
    int r = PyObject_RichCompareBool(a.ptr(), key(literal).ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

using pyutil::truth;

// A file name is a text. The built-in open, and python-magic, which opens the file to see
// that it exists, take an integer (any object with __index__, bool included) as a file
// descriptor and close it when done: the caller's descriptor, or standard output for 1.
// Such a name is refused before anything opens it.
inline void require_file_name(py::handle filename) {
    if (PyIndex_Check(filename.ptr())) {
        PyErr_Format(PyExc_TypeError, "file name must be a text, not '%.200s'",
                     Py_TYPE(filename.ptr())->tp_name);
        throw py::error_already_set();
    }
}

// Python's `with cm as x: body(x)`: __exit__ runs on the way out, on success and on error;
// an error goes on unless __exit__ says it handled it.
template <typename Body>
void with_context(py::handle cm, Body&& body) {
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(cm.ptr())));
    py::object enter = type.attr(key("__enter__"));
    py::object exit = type.attr(key("__exit__"));
    py::object entered = call(enter, cm);
    try {
        try {
            body(entered);
        } catch (py::builtin_exception& b) {  // pybind11's own errors become Python ones
            b.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::object handled = call(exit, cm, e.type(), e.value(), tb);
        if (!truth(handled)) throw;
        return;
    }
    call(exit, cm, Py_None, Py_None, Py_None);
}

void register_filetype(py::module_& m);  // filetype.cpp: getfiletype
void register_inspect(py::module_& m);   // inspect.cpp: getDataFileRanges, inspectFile
void register_selftest(py::module_& m);  // inspect.cpp: the developer self-test over the samples
void run_selftest(py::module_& m);       // inspect.cpp

}  // namespace fileprobe
