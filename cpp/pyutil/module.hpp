// Module set-up: the body of an extension module runs once per process (importing the
// same file under a second name gives the module made first), its imports bound as the
// module body would bind them, and its exception classes.
#pragma once

#include "pyutil/pyops.hpp"

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace pyutil {

// A type written in C++ for module `m`, named "<module>.<name>": instances of
// `basicsize` bytes, Python-visible behaviour given by `slots` (ended by {0, nullptr}).
inline PyTypeObject* new_native_type(py::module_& m, const char* name, int basicsize, unsigned flags,
                                     PyType_Slot* slots) {
    std::string full = std::string(py::str(m.attr("__name__"))) + "." + name;
    PyType_Spec layout = {strdup(full.c_str()), basicsize, 0, flags, slots};  // the name kept for the process
    return reinterpret_cast<PyTypeObject*>(steal(PyType_FromSpec(&layout)).release().ptr());
}

// An exception class deriving from Exception, with a docstring.
inline py::object make_exception(py::module_& m, const char* name, const char* doc) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    if (doc) ns["__doc__"] = doc;
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object cls = type(name, py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_Exception)), ns);
    m.attr(name) = cls;
    return cls;
}

// ---------------------------------------------------------------------------
// Imports.

// `from <level dots><name> import a, b, ...` as the module body of `m` would run it;
// binds each name in `m` and returns the imported module. The package of a relative
// import is taken from the module's dotted name, so a module loaded under a name with
// too few package levels fails with the interpreter's ImportError. A missing name
// gives the interpreter's "cannot import name" ImportError.
inline py::object import_from(py::module_& m, const char* name,
                              std::initializer_list<const char*> names, int level = 0) {
    std::string full = py::str(m.attr("__name__"));
    auto dot = full.rfind('.');
    py::dict globals;
    globals["__name__"] = full;
    globals["__package__"] = dot == std::string::npos ? std::string() : full.substr(0, dot);
    py::list fromlist;
    for (const char* n : names) fromlist.append(n);
    PyObject* mod = PyImport_ImportModuleLevelObject(py::str(name).ptr(), globals.ptr(),
                                                     globals.ptr(), fromlist.ptr(), level);
    if (!mod) throw py::error_already_set();
    py::object module = py::reinterpret_steal<py::object>(mod);
    for (const char* n : names) {
        // As the interpreter does it: only an AttributeError means "no such name"; any
        // other error of the lookup goes on as it is.
        PyObject* value = PyObject_GetAttrString(module.ptr(), n);
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            PyObject* modname = PyObject_GetAttrString(module.ptr(), "__name__");
            if (!modname || !PyUnicode_Check(modname)) {  // not a module: name it as asked
                PyErr_Clear();
                Py_XSETREF(modname, PyUnicode_FromString(name));
                if (!modname) throw py::error_already_set();
            }
            py::object owner = py::reinterpret_steal<py::object>(modname);
            PyObject* where = PyModule_Check(module.ptr()) ? PyModule_GetFilenameObject(module.ptr()) : nullptr;
            if (!where) PyErr_Clear();
            py::object path = py::reinterpret_steal<py::object>(where);
            py::str wanted(n);
            PyObject* message =
                path ? PyUnicode_FromFormat("cannot import name %R from %R (%S)", wanted.ptr(), owner.ptr(), path.ptr())
                     : PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", wanted.ptr(), owner.ptr());
            if (!message) throw py::error_already_set();
            py::object text = py::reinterpret_steal<py::object>(message);
            PyErr_SetImportError(text.ptr(), owner.ptr(), path ? path.ptr() : nullptr);
            throw py::error_already_set();
        }
        m.attr(n) = py::reinterpret_steal<py::object>(value);
    }
    return module;
}

// `import name` (absolute), bound in `m` as `as`.
inline py::object import_as(py::module_& m, const char* name, const char* as) {
    py::object module = py::module_::import(name);
    m.attr(as) = module;
    return module;
}

// ---------------------------------------------------------------------------
// Module set-up. The body runs once per process, in the main interpreter only:
// importing the same file under a second name gives the module made first. A body that
// fails leaves nothing behind and the error reaches the importer unchanged. Each
// extension file makes one module.
namespace detail {
inline py::module_*& home() {
    static py::module_* made = nullptr;  // kept for the life of the process
    return made;
}
}  // namespace detail

// The module this extension file makes, from the start of its body on.
inline py::module_& this_module() { return *detail::home(); }

// A name as the module's own code reads it at call time: the module's namespace, then
// the built-ins (NameError when neither has it). So a value bound in the module later
// (a caller's or a test's replacement) is the one used.
inline py::object global(py::handle name) { return global(PyModule_GetDict(this_module().ptr()), name); }
inline py::object global(const char* name) { return global(literal(name)); }

// `name` is the module's full dotted name, for messages; the module is created under its
// last part, which the import system completes with the package it is loaded from.
template <typename Body>
PyObject* init_module_once(const char* name, const char* doc, Body&& body) {
    // Any other interpreter is refused first, before pybind11's internals or the statics
    // below are touched: they are the process's, so a module made in a subinterpreter
    // would outlive it, and on CPython 3.10-3.11 pybind11's set-up waits there forever
    // for the GIL.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_Format(PyExc_ImportError, "module %s supports only the main interpreter", name);
        return nullptr;
    }
    static PyObject* made = nullptr;
    // m_size 0, not pybind11's -1: with -1 the import system gives a later import (a
    // subinterpreter's too) a copy of the first module's namespace without calling this
    // function, so the check above would never see it; with 0 it calls this function,
    // and the main interpreter gets the module made first.
    static PyModuleDef def{PyModuleDef_HEAD_INIT, std::strrchr(name, '.') ? std::strrchr(name, '.') + 1 : name,
                           doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (made) {
        Py_INCREF(made);
        return made;
    }
    try {
        pybind11::detail::ensure_internals();
        PyObject* created = PyModule_Create(&def);
        if (!created) throw py::error_already_set();
        py::module_ m = py::reinterpret_steal<py::module_>(created);
        detail::home() = new py::module_(m);
        body(m);
        made = m.release().ptr();
        Py_INCREF(made);
        return made;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr;
}

}  // namespace pyutil
