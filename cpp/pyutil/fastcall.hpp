// Module functions called through CPython's vectorcall protocol, for functions that are
// called often from Python code: arguments arrive as an array, keywords are matched
// against interned parameter names, and defaults are objects made once and shared by
// every call, as a Python function's defaults are. The binding cost stays close to
// that of a plain Python function.
#pragma once

#include "pyutil/pyutil.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pyutil {

// An interned text made once and kept for the life of the process (dictionary keys,
// attribute names and fixed texts that a function passes on every call).
inline py::handle interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // deliberately never released
}

// d[key] = value for a dict that the caller has just made.
inline void dict_set(py::handle d, py::handle key, py::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// One parameter: its name and, when it has one, its default (made once, shared).
struct Param {
    const char* name;
    py::object default_value{};  // no object: a required parameter
    Param(const char* n) : name(n) {}  // NOLINT: implicit, so {"a", "b"} lists read well
    template <typename T>
    Param(const char* n, T&& value) : name(n) {
        if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>)
            default_value = py::reinterpret_borrow<py::object>(value);  // the very object
        else
            default_value = py::cast(std::forward<T>(value));
    }
};

using FastImpl = std::function<py::object(const py::handle* args)>;

namespace detail {

constexpr size_t max_params = 24;

struct FastSpec {
    std::string name;
    std::vector<PyObject*> names;     // interned
    std::vector<PyObject*> defaults;  // nullptr for a required parameter
    size_t required = 0;              // parameters before the first default
    FastImpl impl;
    PyMethodDef def{};
};

inline std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

inline PyObject* fast_call(FastSpec* spec, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    const size_t count = spec->names.size();
    const char* fname = spec->name.c_str();
    if (static_cast<size_t>(nargs) > count) {
        if (spec->required == count)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given",
                         fname, count, count == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zu to %zu positional arguments but %zd %s given", fname,
                         spec->required, count, nargs, nargs == 1 ? "was" : "were");
        return nullptr;
    }
    PyObject* slots[max_params] = {};
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            size_t index = count;
            for (size_t j = 0; j < count && index == count; ++j)
                if (spec->names[j] == key) index = j;
            for (size_t j = 0; j < count && index == count; ++j) {
                int same = PyObject_RichCompareBool(spec->names[j], key, Py_EQ);
                if (same < 0) return nullptr;
                if (same) index = j;
            }
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             fname, key);
                return nullptr;
            }
            if (slots[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname,
                             key);
                return nullptr;
            }
            slots[index] = args[nargs + k];
        }
    }
    std::vector<std::string> missing;
    for (size_t j = 0; j < count; ++j) {
        if (slots[j]) continue;
        if (spec->defaults[j]) {
            slots[j] = spec->defaults[j];
        } else {
            missing.push_back(PyUnicode_AsUTF8(spec->names[j]));
        }
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", fname,
                     missing.size(), missing.size() == 1 ? "" : "s",
                     quoted_list(missing).c_str());
        return nullptr;
    }
    try {
        py::handle handles[max_params];
        for (size_t j = 0; j < count; ++j) handles[j] = slots[j];
        return spec->impl(handles).release().ptr();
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
    return nullptr;
}

template <typename F, size_t... I>
py::object call_borrowed(F f, const py::handle* args, std::index_sequence<I...>) {
    return f(py::reinterpret_borrow<py::object>(args[I])...);
}

// Each function gets an entry point of its own that knows its spec, so the function's
// __self__ can be its module, as for any function of an extension module: its
// __qualname__ is its name and pickle finds it by module and name.
constexpr size_t max_functions = 128;
inline FastSpec* specs[max_functions] = {};
inline size_t spec_count = 0;

template <size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fast_call(specs[I], args, nargs, kwnames);
}

using Entry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <size_t... I>
constexpr std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&entry<I>...};
}

inline constexpr std::array<Entry, max_functions> entries =
    make_entries(std::make_index_sequence<max_functions>{});

}  // namespace detail

// A module function `name` of `module` (bound there by the caller). `doc` follows the
// convention of `function` ("name(a, b=1)\n--\n\n" gives a signature and no text).
inline py::object fast_function(const char* name, const char* doc, py::handle module,
                                std::initializer_list<Param> params, FastImpl impl) {
    auto* spec = new detail::FastSpec();  // lives as long as the process
    spec->name = name;
    if (params.size() > detail::max_params) py::pybind11_fail("too many parameters");
    bool seen_default = false;
    for (const Param& p : params) {
        spec->names.push_back(interned(p.name).ptr());
        if (p.default_value) {
            seen_default = true;
            spec->defaults.push_back(p.default_value.inc_ref().ptr());
        } else {
            if (seen_default) py::pybind11_fail("a required parameter follows one with a default");
            spec->defaults.push_back(nullptr);
            ++spec->required;
        }
    }
    spec->impl = std::move(impl);
    if (detail::spec_count >= detail::max_functions) py::pybind11_fail("too many fast functions");
    size_t slot = detail::spec_count++;
    detail::specs[slot] = spec;
    spec->def.ml_name = strdup(name);
    spec->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(detail::entries[slot]));
    spec->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    spec->def.ml_doc = doc ? strdup(doc) : nullptr;
    PyObject* fn = PyCFunction_NewEx(&spec->def, module.ptr(), module.attr("__name__").ptr());
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

// The same for a plain function taking its parameters as py::object, one per Param.
template <typename... Args>
py::object fast_function(const char* name, const char* doc, py::handle module,
                         std::initializer_list<Param> params, py::object (*f)(Args...)) {
    if (params.size() != sizeof...(Args)) py::pybind11_fail("parameter list does not match the function");
    return fast_function(name, doc, module, params, [f](const py::handle* args) {
        return detail::call_borrowed(f, args, std::index_sequence_for<Args...>{});
    });
}

}  // namespace pyutil
