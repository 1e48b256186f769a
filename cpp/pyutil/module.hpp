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
// Module set-up. The body runs once per process: importing the same file under a
// second name gives the module made first. A body that fails leaves nothing behind
// and the error reaches the importer unchanged. Each extension file makes one module.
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

template <typename Body>
PyObject* init_module_once(const char* name, const char* doc, Body&& body) {
    static PyObject* made = nullptr;
    static PyModuleDef def{PyModuleDef_HEAD_INIT, name, nullptr, -1, nullptr,
                           nullptr, nullptr, nullptr, nullptr};
    if (made) {
        Py_INCREF(made);
        return made;
    }
    try {
        pybind11::detail::ensure_internals();
        py::module_ m = py::module_::create_extension_module(name, doc, &def);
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
