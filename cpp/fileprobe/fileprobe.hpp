// The fileprobe module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

#include <unordered_map>

namespace fileprobe {

// A fixed text as an interned Python str, made on first use and kept: names looked up
// and texts compared on every call are then neither rebuilt nor rehashed. `text` must be
// a literal (the cache is keyed by its address).
inline py::handle key(const char* text) {
    static std::unordered_map<const char*, PyObject*> made;
    auto it = made.find(text);
    if (it != made.end()) return it->second;
    PyObject* k = PyUnicode_InternFromString(text);
    if (!k) throw py::error_already_set();
    made.emplace(text, k);
    return k;
}

inline py::object text(const char* literal) { return py::reinterpret_borrow<py::object>(key(literal)); }

// Calls without building an argument tuple (the interpreter's own calling convention):
// `call(f, a, b)` is f(a, b) and `call_method(x, "m", a)` is x.m(a).
template <typename... Args>
py::object call(py::handle fn, Args... args) {
    PyObject* argv[] = {nullptr, py::handle(args).ptr()...};
    PyObject* r = PyObject_Vectorcall(fn.ptr(), argv + 1,
                                      sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

template <typename... Args>
py::object call_method(py::handle self, const char* name, Args... args) {
    PyObject* argv[] = {self.ptr(), py::handle(args).ptr()...};
    PyObject* r = PyObject_VectorcallMethod(key(name).ptr(), argv,
                                            (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                            nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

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

inline bool truth(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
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
