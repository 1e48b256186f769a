// The call engine: calls arrive through CPython's vectorcall protocol (arguments as an
// array, keywords by name) and are bound against their callable's declaration as a
// Python function binds them: keywords matched against interned parameter names,
// defaults made once and shared by every call, and wrong calls answered with the
// interpreter's own TypeError texts.
//
// Module functions are built-in functions of their module (named, shown and pickled as
// such); each gets a C entry point of its own here.
#pragma once

#include "pyutil/declaration.hpp"
#include "pyutil/pyops.hpp"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pyutil {
namespace detail {

inline std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

// Fill `slots` (one per parameter) from a vectorcall, as a Python function binds its
// arguments, with the interpreter's own messages. The "**" slot, when there is one,
// already holds its dict; keywords that name no other parameter go there.
inline bool bind_args(const Declaration* decl, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** slots) {
    const size_t count = decl->count;
    const char* fname = decl->name.c_str();
    const size_t given = static_cast<size_t>(nargs);
    if (given > count) {
        if (decl->required == count)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given", fname, count,
                         count == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zu %s given",
                         fname, decl->required, count, given, given == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    for (size_t j = given; j < count; ++j) slots[j] = nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // keywords written in a call are interned: identity finds them first
            const size_t first = decl->positional_only;
            size_t index = count;
            for (size_t j = first; j < count && index == count; ++j)
                if (decl->names[j] == key) index = j;
            for (size_t j = first; j < count && index == count; ++j) {
                int same = PyObject_RichCompareBool(decl->names[j], key, Py_EQ);
                if (same < 0) return false;
                if (same) index = j;
            }
            if (index == count && decl->var_keyword) {
                if (PyDict_SetItem(slots[count], key, args[nargs + k]) < 0) return false;
                continue;
            }
            if (index == count && first) {
                std::vector<std::string> passed;  // every positional-only name given by keyword
                for (Py_ssize_t k2 = 0; k2 < nkw; ++k2) {
                    PyObject* kw = PyTuple_GET_ITEM(kwnames, k2);
                    for (size_t j = 0; j < first; ++j) {
                        int same = PyObject_RichCompareBool(decl->names[j], kw, Py_EQ);
                        if (same < 0) return false;
                        // named as the parameter is, whatever text the caller's key holds
                        if (same) passed.push_back(PyUnicode_AsUTF8(decl->names[j]));
                    }
                }
                if (!passed.empty()) {
                    std::string listed;
                    for (const std::string& n : passed) listed += (listed.empty() ? "'" : ", '") + n + "'";
                    PyErr_Format(PyExc_TypeError,
                                 "%s() got some positional-only arguments passed as keyword arguments: %s", fname,
                                 listed.c_str());
                    return false;
                }
            }
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
                return false;
            }
            if (slots[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname,
                             decl->names[index]);
                return false;
            }
            slots[index] = args[nargs + k];
        }
    }
    std::vector<std::string> missing;
    for (size_t j = given; j < count; ++j) {
        if (slots[j]) continue;
        if (decl->defaults[j])
            slots[j] = decl->defaults[j];
        else
            missing.push_back(PyUnicode_AsUTF8(decl->names[j]));
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", fname, missing.size(),
                     missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
        return false;
    }
    return true;
}

// One call of a declared callable: its arguments bound, then its body run.
inline PyObject* call_declared(const Declaration* decl, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[max_params + 1];
    const size_t count = decl->count;
    const size_t given = static_cast<size_t>(nargs);
    py::object extra;  // the "**" dict, new for every call
    if (decl->var_keyword) {
        PyObject* d = PyDict_New();
        if (!d) return nullptr;
        extra = py::reinterpret_steal<py::object>(d);
        slots[count] = d;
    }
    if (!kwnames && given >= decl->required && given <= count) {
        // by position only, the usual call: no keyword to match, nothing missing
        size_t j = 0;
        for (Py_ssize_t i = 0; i < nargs; ++i) slots[j++] = args[i];
        for (; j < count; ++j) slots[j] = decl->defaults[j];
    } else {
        // binding builds its messages in C++ containers: nothing may escape into C frames
        bool bound = false;
        try {
            bound = bind_args(decl, args, nargs, kwnames, slots);
        } catch (...) {
            restore_current_error();
            return nullptr;
        }
        if (!bound) return nullptr;
    }
    if (decl->raw) return decl->raw(RawArgs{slots, count, decl->defaults.data()});
    try {
        py::handle handles[max_params + 1];
        const size_t total = count + (decl->var_keyword ? 1 : 0);
        for (size_t j = 0; j < total; ++j) handles[j] = slots[j];
        return decl->body(handles).release().ptr();
    } catch (...) {
        restore_current_error();
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Module functions are built-in functions whose __self__ is their module (so they
// pickle by name); each needs a C entry point of its own that knows its declaration.

using Entry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

constexpr size_t max_functions = 96;
inline Declaration* entry_declarations[max_functions] = {};
inline size_t entry_count = 0;

template <size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_declared(entry_declarations[I], args, nargs, kwnames);
}

template <size_t... I>
constexpr std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&entry<I>...};
}
inline constexpr std::array<Entry, max_functions> entries = make_entries(std::make_index_sequence<max_functions>{});

// The entry point of a function whose body is known at compile time: a call by position
// goes straight to the body, which the compiler may then inline; the parameters the call
// leaves out read as their declared defaults (RawArgs), as in every other call.
template <RawBody Raw>
struct RawEntry {
    static inline Declaration* decl = nullptr;
    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const size_t given = static_cast<size_t>(nargs);
        if (!kwnames && given >= decl->required && given <= decl->count)
            return Raw(RawArgs{args, given, decl->defaults.data()});
        return call_declared(decl, args, nargs, kwnames);
    }
};

// "name(a, b=1)\n--\n\ndoc": CPython takes the first part as the text signature and the
// rest as __doc__ (None when empty).
inline const char* builtin_doc(const char* name, const Declaration* decl, const char* doc) {
    std::string text = std::string(name) + decl->signature + "\n--\n\n" + (doc ? doc : "");
    return strdup(text.c_str());  // kept for the life of the process
}

inline py::object module_function(py::module_& m, const char* name, Declaration* decl, Entry own_entry,
                                  const char* doc) {
    Entry e = own_entry;
    if (!e) {
        if (entry_count >= max_functions) py::pybind11_fail("too many module functions");
        entry_declarations[entry_count] = decl;
        e = entries[entry_count++];
    }
    auto* def = new PyMethodDef{};  // kept for the life of the process
    def->ml_name = strdup(name);
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(e));
    def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
    def->ml_doc = builtin_doc(name, decl, doc);
    return steal(PyCFunction_NewEx(def, m.ptr(), m.attr("__name__").ptr()));
}

}  // namespace detail

// The declared default of the parameter `name` of the module function whose C API body
// is `Raw`, borrowed (it lives as long as the process): for module code that calls its
// own function's body directly, as a call leaving that parameter out would.
template <RawBody Raw>
py::handle declared_default(const char* name) {
    const detail::Declaration* decl = detail::RawEntry<Raw>::decl;
    if (!decl) py::pybind11_fail("declared_default: the function is not declared yet");
    for (size_t j = 0; j < decl->count; ++j)
        if (decl->defaults[j] && PyUnicode_CompareWithASCIIString(decl->names[j], name) == 0)
            return decl->defaults[j];
    py::pybind11_fail(std::string("declared_default: no parameter with a default named ") + name);
}

}  // namespace pyutil
