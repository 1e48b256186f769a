// Helpers every binding needs: module set-up that runs once per process, Python
// classes whose methods are C++ functions, late-bound lookups and raising with a
// message. Header-only: each extension module compiles its own copy.
#pragma once

#include <pybind11/pybind11.h>

#include "pyutil/compat.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace pyutil {

// ---------------------------------------------------------------------------
// Objects kept for the life of the process. They are never destroyed: releasing
// Python objects from C++ static destructors after the interpreter has finalised
// crashes, so a kept object is simply leaked at exit.
inline py::object& keep(py::object o) { return *new py::object(std::move(o)); }

// ---------------------------------------------------------------------------
// Raising.
[[noreturn]] inline void raise(py::handle exc_type, const std::string& message) {
    PyErr_SetString(exc_type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Raise with any object as the exception's argument (or an exception instance).
[[noreturn]] inline void raise_with(py::handle exc_type, py::handle value) {
    PyErr_SetObject(exc_type.ptr(), value.ptr());
    throw py::error_already_set();
}

// Inside a `catch (...)` at the edge to the interpreter: the C++ exception being handled
// becomes the pending Python error (an error already set stays as it is).
inline void restore_current_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown error in an extension function");
    }
}

// True when the error being handled is an instance of `Exception`: the places that
// "swallow any error" swallow only those, so KeyboardInterrupt and SystemExit pass.
inline bool is_plain_exception(const py::error_already_set& e) {
    return PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception) != 0;
}

// ---------------------------------------------------------------------------
// Python operations with the interpreter's own semantics; an error is thrown on.

// The result of a C API call that returns a new reference or nullptr with an error set.
inline py::object steal(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

inline bool truth(py::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// hasattr(): an error of class `absent` means "no" (the built-in takes only an
// AttributeError so; the run options' tests take any ordinary error so); others pass.
inline bool has_attr(py::handle obj, PyObject* name, PyObject* absent = PyExc_AttributeError) {
    if (absent == PyExc_AttributeError) {
        PyObject* found = nullptr;
        int r = PyObject_GetOptionalAttr(obj.ptr(), name, &found);
        if (r < 0) throw py::error_already_set();
        Py_XDECREF(found);
        return r > 0;
    }
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(absent)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}
inline bool has_attr(py::handle obj, const char* name, PyObject* absent = PyExc_AttributeError) {
    return has_attr(obj, py::str(name).ptr(), absent);
}

// `item in container`
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }

// `a, b, ... = value` (`count` names) with the interpreter's own errors and messages.
inline std::vector<py::object> unpack(py::handle value, size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // only a value that is not iterable at all; an __iter__ that fails keeps its error
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PyObject* next = PyIter_Next(iter.ptr());
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            throw py::error_already_set();
        }
        items.push_back(py::reinterpret_steal<py::object>(next));
    }
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return items;
}

// ---------------------------------------------------------------------------
// Classes as ordinary Python types: type(name, bases, namespace). Instances keep
// their attributes in __dict__, subclasses override methods by name, and methods
// call each other through the instance.
//
// Members are collected by qualified name ("Excel.getCell") from the files that
// define them; `make_class` then lays the namespace out in the given order.
class Members {
public:
    void add(const std::string& qualified_name, py::object member) {
        items_[qualified_name] = std::move(member);
    }

    // `order` lists member names; "alias=target" stores the very object stored under
    // target (so `Cls.alias is Cls.target`). Members not defined are left out.
    py::object make_class(py::module_& m, const char* name, py::tuple bases, const char* doc,
                          std::initializer_list<const char*> order) {
        py::dict ns;
        ns["__module__"] = m.attr("__name__");
        ns["__qualname__"] = name;
        if (doc) ns["__doc__"] = doc;
        for (const char* entry : order) {
            std::string member = entry;
            std::string target = member;
            auto eq = member.find('=');
            if (eq != std::string::npos) {
                target = member.substr(eq + 1);
                member = member.substr(0, eq);
                if (ns.contains(target.c_str())) ns[member.c_str()] = ns[target.c_str()];
                continue;
            }
            auto it = items_.find(std::string(name) + "." + member);
            if (it != items_.end()) ns[member.c_str()] = it->second;
        }
        if (ns.contains("__init__")) ns["__signature__"] = constructor_signature(m, ns["__init__"]);
        py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
        py::object cls = type(name, bases, ns);
        m.attr(name) = cls;
        return cls;
    }

    // Bind plain-named members (module functions) in `m`, in the given order.
    void bind(py::module_& m, std::initializer_list<const char*> order) {
        for (const char* entry : order) {
            auto it = items_.find(entry);
            if (it != items_.end()) m.attr(entry) = it->second;
        }
    }

private:
    std::map<std::string, py::object> items_;

    // The interpreter finds no signature for a class whose __init__ is built in, and a
    // class cannot carry __text_signature__ of its own (type's attribute of that name
    // wins). A descriptor gives the class, and any subclass that keeps this __init__,
    // the signature of that __init__ without its instance; a subclass with an __init__
    // or __new__ of its own, and every instance, see None, so the usual rules apply.
    static py::object constructor_signature(py::module_& m, py::handle init) {
        static py::object& descriptor_type = keep([&m] {
            py::dict globals;
            globals["__builtins__"] = py::module_::import("builtins");
            globals["__name__"] = m.attr("__name__");
            const char* text =
                "class ConstructorSignature:\n"
                "    __slots__ = ('init', 'signature')\n"
                "    def __init__(self, init):\n"
                "        self.init = init\n"
                "        self.signature = None\n"
                "    def __get__(self, instance, owner=None):\n"
                "        if instance is not None or owner is None:\n"
                "            return None\n"
                "        if owner.__init__ is not self.init or owner.__new__ is not object.__new__:\n"
                "            return None\n"
                "        if self.signature is None:\n"
                "            import inspect\n"
                "            whole = inspect.signature(self.init)\n"
                "            self.signature = whole.replace(parameters=tuple(whole.parameters.values())[1:])\n"
                "        return self.signature\n";
            py::object code = steal(Py_CompileString(text, "<class signature>", Py_file_input));
            steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
            return py::object(globals["ConstructorSignature"]);
        }());
        // the class answers __init__ with the function behind an instance-binding wrapper
        PyObject* fn = init.ptr();
        if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
        return descriptor_type(py::handle(fn));
    }
};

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
// Methods and property getters are made before their class and module bind them, and
// carry no module (`__module__` is None). Once the body has
// bound everything, each built-in function of the module, and each one behind a method
// or property of the module's classes, reports the module as its own.
namespace detail {
inline void claim_function(py::handle member, py::handle module_name) {
    PyObject* fn = member.ptr();
    if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
    if (!PyCFunction_Check(fn)) return;
    auto* cf = reinterpret_cast<PyCFunctionObject*>(fn);
    if (cf->m_module && cf->m_module != Py_None) return;
    Py_INCREF(module_name.ptr());
    Py_XSETREF(cf->m_module, module_name.ptr());
}
}  // namespace detail

inline void claim_functions(py::module_& m) {
    py::object name = m.attr("__name__");
    py::handle property = reinterpret_cast<PyObject*>(&PyProperty_Type);
    for (auto item : m.attr("__dict__").cast<py::dict>()) {
        py::handle value = item.second;
        detail::claim_function(value, name);
        if (!PyType_Check(value.ptr())) continue;
        py::object owner = py::getattr(value, "__module__", py::none());
        if (!owner.equal(name)) continue;
        for (auto member : value.attr("__dict__").cast<py::dict>()) {
            py::handle v = member.second;
            detail::claim_function(v, name);
            if (py::isinstance(v, property)) {
                for (const char* accessor : {"fget", "fset", "fdel"})
                    detail::claim_function(v.attr(accessor), name);
            }
        }
    }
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
        claim_functions(m);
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
