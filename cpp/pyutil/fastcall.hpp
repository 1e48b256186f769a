// Module functions and methods called through CPython's vectorcall protocol, for what
// Python code calls often: arguments arrive as an array, keywords are matched against
// interned parameter names, and defaults are objects made once and shared by every
// call, as a Python function's defaults are. Wrong calls get the interpreter's own
// TypeErrors. Also the vectorcall helpers and interned texts such code uses.
#pragma once

#include "pyutil/pyutil.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <unordered_map>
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

// The same for a literal, found again by its address: names looked up and texts compared
// on every call are then neither rebuilt nor rehashed. `text` must be a literal.
inline py::handle key(const char* text) {
    static std::unordered_map<const char*, PyObject*> made;
    auto it = made.find(text);
    if (it != made.end()) return it->second;
    py::handle k = interned(text);
    made.emplace(text, k.ptr());
    return k;
}

// Calls without building an argument tuple (the interpreter's own calling convention):
// `call(f, a, b)` is f(a, b) and `call_method(x, "m", a)` is x.m(a), `m` a literal.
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

// d[key] = value for a dict that the caller has just made.
inline void dict_set(py::handle d, py::handle key, py::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// One parameter: its name and, when it has one, its default (made once, shared). A
// Param named "/" marks the parameters before it positional-only, and a last Param
// named "**name" collects the other keywords in a new dict, as in a def.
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

// The body of a fast function. A FastImpl gets its arguments, one per parameter,
// defaults filled in (the "**" parameter last, a dict), and may throw (pybind11 style). A RawImpl follows the C API (a
// new reference, or nullptr with an error set) and costs one plain call: it gets the
// first `given` arguments, and the parameters after them take their defaults, which
// the body applies itself (they are those its parameter list declares).
using FastImpl = std::function<py::object(const py::handle* args)>;
using RawImpl = PyObject* (*)(PyObject* const* args, size_t given);

namespace detail {

constexpr size_t max_params = 24;

struct FastSpec {
    std::string name;                 // as the interpreter's messages show it
    std::vector<PyObject*> names;     // interned
    std::vector<PyObject*> defaults;  // nullptr for a required parameter
    size_t count = 0;                 // parameters, the "**" one not counted
    size_t required = 0;              // parameters before the first default
    size_t positional_only = 0;       // parameters before "/"
    bool var_keyword = false;         // a "**" parameter takes the other keywords
    RawImpl raw = nullptr;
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

// Fill `slots` (one per parameter) from a vectorcall, as a Python function binds its
// arguments, with the interpreter's own messages. The "**" slot, when there is one,
// already holds its dict; keywords that name no other parameter go there.
inline bool bind_args(const FastSpec* spec, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** slots) {
    const size_t count = spec->count;
    const char* fname = spec->name.c_str();
    const size_t given = static_cast<size_t>(nargs);
    if (given > count) {
        if (spec->required == count)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given",
                         fname, count, count == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zu to %zu positional arguments but %zu %s given", fname,
                         spec->required, count, given, given == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    for (size_t j = given; j < count; ++j) slots[j] = nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // keywords written in a call are interned: identity finds them first
            const size_t first = spec->positional_only;
            size_t index = count;
            for (size_t j = first; j < count && index == count; ++j)
                if (spec->names[j] == key) index = j;
            for (size_t j = first; j < count && index == count; ++j) {
                int same = PyObject_RichCompareBool(spec->names[j], key, Py_EQ);
                if (same < 0) return false;
                if (same) index = j;
            }
            if (index == count && spec->var_keyword) {
                if (PyDict_SetItem(slots[count], key, args[nargs + k]) < 0) return false;
                continue;
            }
            if (index == count && first) {
                std::vector<std::string> passed;  // every positional-only name given by keyword
                for (Py_ssize_t k2 = 0; k2 < nkw; ++k2) {
                    PyObject* kw = PyTuple_GET_ITEM(kwnames, k2);
                    for (size_t j = 0; j < first; ++j) {
                        int same = PyObject_RichCompareBool(spec->names[j], kw, Py_EQ);
                        if (same < 0) return false;
                        // named as the parameter is, whatever text the caller's key holds
                        if (same) passed.push_back(PyUnicode_AsUTF8(spec->names[j]));
                    }
                }
                if (!passed.empty()) {
                    std::string listed;
                    for (const std::string& n : passed) listed += (listed.empty() ? "'" : ", '") + n + "'";
                    PyErr_Format(PyExc_TypeError,
                                 "%s() got some positional-only arguments passed as keyword arguments: %s",
                                 fname, listed.c_str());
                    return false;
                }
            }
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             fname, key);
                return false;
            }
            if (slots[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname,
                             spec->names[index]);
                return false;
            }
            slots[index] = args[nargs + k];
        }
    }
    std::vector<std::string> missing;
    for (size_t j = given; j < count; ++j) {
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
        return false;
    }
    return true;
}

inline PyObject* fast_call(const FastSpec* spec, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    PyObject* slots[max_params + 1];
    const size_t count = spec->count;
    const size_t given = static_cast<size_t>(nargs);
    py::object extra;  // the "**" dict, new for every call
    if (spec->var_keyword) {
        PyObject* d = PyDict_New();
        if (!d) return nullptr;
        extra = py::reinterpret_steal<py::object>(d);
        slots[count] = d;
    }
    if (!kwnames && given >= spec->required && given <= count) {
        // positional only, the usual call: no keyword to match, nothing missing
        size_t j = 0;
        for (Py_ssize_t i = 0; i < nargs; ++i) slots[j++] = args[i];
        for (; j < count; ++j) slots[j] = spec->defaults[j];
    } else {
        // binding builds its messages in C++ containers: nothing may escape into C frames
        bool bound = false;
        try {
            bound = bind_args(spec, args, nargs, kwnames, slots);
        } catch (...) {
            restore_current_error();
            return nullptr;
        }
        if (!bound) return nullptr;
    }
    if (spec->raw) return spec->raw(slots, count);
    try {
        py::handle handles[max_params + 1];
        const size_t total = count + (spec->var_keyword ? 1 : 0);
        for (size_t j = 0; j < total; ++j) handles[j] = slots[j];
        return spec->impl(handles).release().ptr();
    } catch (...) {
        restore_current_error();
        return nullptr;
    }
}

// Slots a body receives: every parameter, "**" included, the "/" marker not counted.
inline size_t param_count(std::initializer_list<Param> params) {
    size_t n = 0;
    for (const Param& p : params) n += std::strcmp(p.name, "/") != 0;
    return n;
}

// An argument as the parameter type of a plain body takes it (py::object, py::handle,
// py::kwargs for the "**" dict, ...).
template <typename T>
T as_param(py::handle arg) {
    if constexpr (std::is_same_v<T, py::handle>)
        return arg;
    else
        return py::reinterpret_borrow<T>(arg);
}

// Call a plain body with its arguments; a body that returns nothing gives None.
template <typename R, typename... Args, size_t... I>
py::object call_borrowed(R (*f)(Args...), const py::handle* args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(as_param<std::decay_t<Args>>(args[I])...);
        return py::none();
    } else {
        return py::object(f(as_param<std::decay_t<Args>>(args[I])...));
    }
}

template <typename R, typename... Args>
FastImpl plain_body(std::initializer_list<Param> params, R (*f)(Args...)) {
    if (param_count(params) != sizeof...(Args)) py::pybind11_fail("parameter list does not match the function");
    return [f](const py::handle* args) { return call_borrowed(f, args, std::index_sequence_for<Args...>{}); };
}

// Each function gets an entry point of its own that knows its spec, so the function's
// __self__ can be its module, as for any function of an extension module: its
// __qualname__ is its name and pickle finds it by module and name.
constexpr size_t max_functions = 128;
inline FastSpec* specs[max_functions] = {};
inline size_t spec_count = 0;

template <size_t I>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self;
    return fast_call(specs[I], args, nargs, kwnames);
}

// The entry point of a function whose body is known at compile time: a call by position
// goes straight to the body, which the compiler may then inline.
template <RawImpl Raw>
struct RawEntry {
    static inline FastSpec* spec = nullptr;
    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const size_t given = static_cast<size_t>(nargs);
        // by position only: the call's own array serves
        if (!kwnames && given >= spec->required && given <= spec->count) return Raw(args, given);
        (void)self;
        return fast_call(spec, args, nargs, kwnames);
    }
};

using Entry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <size_t... I>
constexpr std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>) {
    return {&entry<I>...};
}

inline constexpr std::array<Entry, max_functions> entries =
    make_entries(std::make_index_sequence<max_functions>{});

// A FastSpec with its own entry point; `name` as messages show it, `short_name` as
// __name__ shows it.
inline FastSpec* new_spec(const char* name, const char* short_name, const char* doc,
                          std::initializer_list<Param> params, Entry own_entry = nullptr) {
    auto* spec = new FastSpec();  // lives as long as the process
    spec->name = name;
    if (params.size() > max_params) py::pybind11_fail("too many parameters");
    bool seen_default = false;
    for (const Param& p : params) {
        if (spec->var_keyword) py::pybind11_fail("\"**\" must be the last parameter");
        if (std::strncmp(p.name, "**", 2) == 0) {
            if (p.default_value) py::pybind11_fail("\"**\" takes no default");
            spec->var_keyword = true;
            continue;
        }
        if (std::strcmp(p.name, "/") == 0) {
            if (spec->positional_only || spec->names.empty()) py::pybind11_fail("misplaced \"/\"");
            spec->positional_only = spec->names.size();
            continue;
        }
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
    spec->count = spec->names.size();
    Entry e = own_entry;
    if (!e) {
        if (spec_count >= max_functions) py::pybind11_fail("too many fast functions");
        size_t slot = spec_count++;
        specs[slot] = spec;
        e = entries[slot];
    }
    spec->def.ml_name = strdup(short_name);
    spec->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(e));
    spec->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    spec->def.ml_doc = doc ? strdup(doc) : nullptr;
    return spec;
}

inline py::object module_function(FastSpec* spec, py::handle module) {
    PyObject* fn = PyCFunction_NewEx(&spec->def, module.ptr(), module.attr("__name__").ptr());
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

}  // namespace detail

// A module function `name` of `module` (bound there by the caller). `doc` follows
// CPython's convention for built-ins: "name(a, b=None)\n--\n\ntext" gives `__doc__` ==
// "text" and a working inspect.signature; "name(a)\n--\n\n" gives the signature and no
// text, nullptr neither.
inline py::object fast_function(const char* name, const char* doc, py::handle module,
                                std::initializer_list<Param> params, FastImpl impl) {
    detail::FastSpec* spec = detail::new_spec(name, name, doc, params);
    spec->impl = std::move(impl);
    return detail::module_function(spec, module);
}

// The same with a body on the C API (see RawImpl), for the hottest functions:
// `fast_function<body>(name, doc, module, params)`.
template <RawImpl Raw>
py::object fast_function(const char* name, const char* doc, py::handle module,
                         std::initializer_list<Param> params) {
    using E = detail::RawEntry<Raw>;
    if (E::spec) py::pybind11_fail("a body serves one function");
    detail::FastSpec* spec = detail::new_spec(name, name, doc, params, &E::call);
    if (spec->var_keyword) py::pybind11_fail("a C API body takes no \"**\" parameter");
    spec->raw = Raw;
    E::spec = spec;
    return detail::module_function(spec, module);
}

// The same for a plain function taking its parameters as py::object (or py::handle,
// py::kwargs), one per Param.
template <typename R, typename... Args>
py::object fast_function(const char* name, const char* doc, py::handle module,
                         std::initializer_list<Param> params, R (*f)(Args...)) {
    return fast_function(name, doc, module, params, detail::plain_body(params, f));
}

namespace detail {
// The function behind a member "Class.name": messages name it "Class.name()" as the
// interpreter names a method; it belongs to no instance (the instance is its first
// parameter). `entry`, when given, receives its C function.
inline py::object member_function(const char* qualified_name, const char* doc,
                                  std::initializer_list<Param> params, FastImpl impl, PyCFunction* entry) {
    const char* dot = std::strrchr(qualified_name, '.');
    FastSpec* spec = new_spec(qualified_name, dot ? dot + 1 : qualified_name, doc, params);
    spec->impl = std::move(impl);
    if (entry) *entry = spec->def.ml_meth;
    return steal(PyCFunction_NewEx(&spec->def, nullptr, nullptr));
}
}  // namespace detail

// A method for a class built with `Members::make_class`, stored under "Class.name":
// `params` start with the instance ("self"). It binds to the instance as a Python
// function does, so its signature reads `(self, ...)` and `self` is an ordinary
// parameter. `entry`, when given, receives the method's C function, so a caller can
// tell its own method from an override.
inline py::object fast_method(const char* qualified_name, const char* doc,
                              std::initializer_list<Param> params, FastImpl impl,
                              PyCFunction* entry = nullptr) {
    py::object fn = detail::member_function(qualified_name, doc, params, std::move(impl), entry);
    return steal(PyInstanceMethod_New(fn.ptr()));
}

// The same for a plain function taking its parameters one per Param (see fast_function).
template <typename R, typename... Args>
py::object fast_method(const char* qualified_name, const char* doc, std::initializer_list<Param> params,
                       R (*f)(Args...), PyCFunction* entry = nullptr) {
    return fast_method(qualified_name, doc, params, detail::plain_body(params, f), entry);
}

// A read-only property "Class.name" whose getter takes the instance.
template <typename R>
py::object fast_property(const char* qualified_name, R (*getter)(py::object)) {
    py::object fn = detail::member_function(qualified_name, nullptr, {"self"},
                                            detail::plain_body({"self"}, getter), nullptr);
    return steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), fn.ptr()));
}

}  // namespace pyutil
