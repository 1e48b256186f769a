// Binding C++ bodies as Python callables: one declaration per callable (its name, its
// parameters and their defaults) gives both the signature line that `inspect` and
// `help` show and the binding of each call's arguments. Calls arrive through CPython's
// vectorcall protocol: arguments as an array, keywords matched against interned
// parameter names, defaults made once and shared by every call as a Python function's
// are, and wrong calls answered with the interpreter's own TypeError texts.
//
// Module functions are built-in functions of their module (named, shown and pickled as
// such). Methods are method descriptors of their class: read from an instance they are
// bound, read from the class they are the descriptor itself, which takes the instance
// as its first argument (`self`, an ordinary parameter, by position or keyword), so a
// method can be reused or put back anywhere, as a Python function can.
#pragma once

#include "pyutil/module.hpp"
#include "pyutil/pyops.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pyutil {

// One parameter: its name and, when it has one, its default (made once, shared). A
// Param named "/" marks the parameters before it positional-only, and a last Param
// named "**name" collects the other keywords in a new dict, as in a def.
struct Param {
    const char* name;
    py::object default_value{};  // no object: a required parameter
    const char* shown = nullptr;  // the default as the signature line writes it; repr() when null

    Param(const char* n) : name(n) {}  // NOLINT: implicit, so {"a", "b"} lists read well
    template <typename T>
    Param(const char* n, T&& value) : name(n) {
        if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>)
            default_value = py::reinterpret_borrow<py::object>(value);  // the very object
        else
            default_value = py::cast(std::forward<T>(value));
    }
    // A default whose repr() is no expression (a stream): the signature line shows it as
    // `shown`, a name the module defines.
    static Param named(const char* n, py::object value, const char* shown) {
        Param p(n, std::move(value));
        p.shown = shown;
        return p;
    }
};
using Params = std::vector<Param>;

// The body of a callable. A Body gets its arguments, one per parameter, defaults filled
// in (the "**" parameter last, a dict), and may throw. A RawBody follows the C API (a
// new reference, or nullptr with an error set) and costs one plain call: it gets the
// first `given` arguments, and the parameters after them take their defaults, which the
// body applies itself (they are those its declaration gives).
using Body = std::function<py::object(const py::handle* args)>;
using RawBody = PyObject* (*)(PyObject* const* args, size_t given);

namespace detail {

constexpr size_t max_params = 24;

struct Declaration {
    std::string name;                 // as the interpreter's messages show it
    std::string signature;            // "(a, b=1)"
    std::vector<PyObject*> names;     // interned
    std::vector<PyObject*> defaults;  // nullptr for a required parameter
    size_t count = 0;                 // parameters, the "**" one not counted
    size_t required = 0;              // parameters before the first default
    size_t positional_only = 0;       // parameters before "/"
    bool var_keyword = false;         // a "**" parameter takes the other keywords
    RawBody raw = nullptr;
    Body body;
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
    if (decl->raw) return decl->raw(slots, count);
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

// What a declaration gives: `name` as the interpreter's messages show the callable,
// the parameters and their defaults.
inline Declaration* make_declaration(std::string name, const Params& params) {
    auto* decl = new Declaration();  // lives as long as the process
    decl->name = std::move(name);
    if (params.size() > max_params) py::pybind11_fail("too many parameters");
    bool seen_default = false;
    std::string text;
    for (const Param& p : params) {
        if (!text.empty()) text += ", ";
        text += p.name;
        if (decl->var_keyword) py::pybind11_fail("\"**\" must be the last parameter");
        if (std::strncmp(p.name, "**", 2) == 0) {
            if (p.default_value) py::pybind11_fail("\"**\" takes no default");
            decl->var_keyword = true;
            continue;
        }
        if (std::strcmp(p.name, "/") == 0) {
            if (decl->positional_only || decl->names.empty()) py::pybind11_fail("misplaced \"/\"");
            decl->positional_only = decl->names.size();
            continue;
        }
        decl->names.push_back(interned(p.name).ptr());
        if (p.default_value) {
            seen_default = true;
            text += "=";
            text += p.shown ? std::string(p.shown) : std::string(py::repr(p.default_value));
            decl->defaults.push_back(p.default_value.inc_ref().ptr());
        } else {
            if (seen_default) py::pybind11_fail("a required parameter follows one with a default");
            decl->defaults.push_back(nullptr);
            ++decl->required;
        }
    }
    decl->signature = "(" + text + ")";
    decl->count = decl->names.size();
    return decl;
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

template <typename R, typename... Args, size_t... I>
py::object call_plain(R (*f)(Args...), const py::handle* args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(as_param<std::decay_t<Args>>(args[I])...);
        return py::none();
    } else {
        return py::object(f(as_param<std::decay_t<Args>>(args[I])...));
    }
}

// A plain C++ function taking one py::object (or py::handle, py::kwargs) per declared
// parameter, "**" included; a body that returns nothing gives None. The parameter
// count is checked against the declaration when the module loads.
template <typename R, typename... Args>
Body as_body(const Params& params, R (*f)(Args...)) {
    size_t slots = 0;
    for (const Param& p : params) slots += std::strcmp(p.name, "/") != 0;
    if (slots != sizeof...(Args)) py::pybind11_fail("the C++ parameter list does not match the declaration");
    return [f](const py::handle* args) { return call_plain(f, args, std::index_sequence_for<Args...>{}); };
}
inline Body as_body(const Params&, Body body) { return body; }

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
// goes straight to the body, which the compiler may then inline.
template <RawBody Raw>
struct RawEntry {
    static inline Declaration* decl = nullptr;
    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const size_t given = static_cast<size_t>(nargs);
        if (!kwnames && given >= decl->required && given <= decl->count) return Raw(args, given);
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

// ---------------------------------------------------------------------------
// Method descriptors.

struct MethodObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    Declaration* decl;     // kept for the life of the process
    PyObject* name;        // __name__
    PyObject* qualname;    // __qualname__, "Class.name"
    PyObject* doc;         // __doc__, or None
    PyObject* signature;   // __text_signature__, "(self, a, b=1)"
    PyObject* objclass;    // __objclass__: the class that defines it, once it is made
};

inline MethodObject* as_method(PyObject* self) { return reinterpret_cast<MethodObject*>(self); }

inline PyObject* method_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return call_declared(as_method(self)->decl, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// From the class: the descriptor itself; from an instance: a method bound to it.
inline PyObject* method_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

inline PyObject* method_repr(PyObject* self) {
    MethodObject* m = as_method(self);
    if (m->objclass)
        return PyUnicode_FromFormat("<method '%U' of '%s' objects>", m->name,
                                    reinterpret_cast<PyTypeObject*>(m->objclass)->tp_name);
    return PyUnicode_FromFormat("<method %R>", m->qualname);
}

// Pickled as `getattr(its class, its name)`, as the interpreter's own method descriptors.
inline PyObject* method_reduce(PyObject* self, PyObject*) {
    MethodObject* m = as_method(self);
    if (!m->objclass) {
        PyErr_Format(PyExc_TypeError, "cannot pickle %R: it belongs to no class yet", m->qualname);
        return nullptr;
    }
    PyObject* builtins = PyImport_ImportModule("builtins");
    if (!builtins) return nullptr;
    PyObject* getattr_fn = PyObject_GetAttrString(builtins, "getattr");
    Py_DECREF(builtins);
    if (!getattr_fn) return nullptr;
    PyObject* out = Py_BuildValue("N(OO)", getattr_fn, m->objclass, m->name);
    return out;
}

inline PyObject* method_name(PyObject* self, void*) { return Py_NewRef(as_method(self)->name); }
inline PyObject* method_qualname(PyObject* self, void*) { return Py_NewRef(as_method(self)->qualname); }
inline PyObject* method_doc(PyObject* self, void*) { return Py_NewRef(as_method(self)->doc); }
inline PyObject* method_signature(PyObject* self, void*) { return Py_NewRef(as_method(self)->signature); }
inline PyObject* method_objclass(PyObject* self, void*) {
    MethodObject* m = as_method(self);
    if (!m->objclass) {
        PyErr_SetString(PyExc_AttributeError, "__objclass__");
        return nullptr;
    }
    return Py_NewRef(m->objclass);
}

inline int method_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_method(self)->objclass);
    return 0;
}

inline int method_clear(PyObject* self) {
    Py_CLEAR(as_method(self)->objclass);
    return 0;
}

inline void method_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    MethodObject* m = as_method(self);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    Py_CLEAR(m->doc);
    Py_CLEAR(m->signature);
    Py_CLEAR(m->objclass);
    type->tp_free(self);
    Py_DECREF(type);
}

// The method descriptor type of the module being made, `<module>.method_descriptor`.
inline PyTypeObject* method_type(py::module_& m) {
    static PyTypeObject* type = nullptr;  // kept for the life of the process
    if (type) return type;
    static PyMethodDef methods[] = {
        {"__reduce__", reinterpret_cast<PyCFunction>(method_reduce), METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        {"__name__", method_name, nullptr, nullptr, nullptr},
        {"__qualname__", method_qualname, nullptr, nullptr, nullptr},
        {"__doc__", method_doc, nullptr, nullptr, nullptr},
        {"__text_signature__", method_signature, nullptr, nullptr, nullptr},
        {"__objclass__", method_objclass, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(MethodObject, vectorcall), Py_READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(method_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(method_clear)},
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
        {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_tp_members, members},
        {0, nullptr},
    };
    // METHOD_DESCRIPTOR: `obj.name(...)` may call the descriptor with obj first instead of
    // making a bound method, which is what calling the bound method would do.
    type = new_native_type(m, "method_descriptor", sizeof(MethodObject),
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                               Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                           slots);
    return type;
}

inline py::object new_method(py::module_& m, const char* qualified_name, Declaration* decl, const char* doc) {
    PyTypeObject* type = method_type(m);
    const char* dot = std::strrchr(qualified_name, '.');
    py::str name(dot ? dot + 1 : qualified_name);
    py::str qualname(qualified_name);
    py::object doc_text = doc && *doc ? py::object(py::str(doc)) : py::object(py::none());
    py::str signature(decl->signature);
    MethodObject* obj = PyObject_GC_New(MethodObject, type);
    if (!obj) throw py::error_already_set();
    obj->vectorcall = method_vectorcall;
    obj->decl = decl;
    obj->name = name.release().ptr();
    obj->qualname = qualname.release().ptr();
    obj->doc = doc_text.release().ptr();
    obj->signature = signature.release().ptr();
    obj->objclass = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(obj));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(obj));
}

inline bool is_method(py::handle obj) { return Py_TYPE(obj.ptr())->tp_descr_get == method_get; }

}  // namespace detail

// ---------------------------------------------------------------------------
// What a module's files define, collected by name until the module body binds it in
// the order callers see: module functions by their name, class members by their
// qualified name ("Excel.getCell"). A name the body lists that no file defines, or one a
// file defines that the body never lists, fails the import.
class Definitions {
public:
    explicit Definitions(py::module_& m) : module_(m) {}
    Definitions(const Definitions&) = delete;
    Definitions& operator=(const Definitions&) = delete;

    // A module function; `doc` is its text after the signature line.
    template <typename F>
    py::handle function(const char* name, const Params& params, F body, const char* doc = nullptr) {
        detail::Declaration* decl = detail::make_declaration(name, params);
        decl->body = detail::as_body(params, body);
        return add(name, detail::module_function(module_, name, decl, nullptr, doc));
    }

    // The same with a C API body (see RawBody), for the hottest functions.
    template <RawBody Raw>
    py::handle raw_function(const char* name, const Params& params, const char* doc = nullptr) {
        using E = detail::RawEntry<Raw>;
        if (E::decl) py::pybind11_fail("a C API body serves one function");
        detail::Declaration* decl = detail::make_declaration(name, params);
        if (decl->var_keyword) py::pybind11_fail("a C API body takes no \"**\" parameter");
        decl->raw = Raw;
        E::decl = decl;
        return add(name, detail::module_function(module_, name, decl, &E::call, doc));
    }

    // A method "Class.name": `params` start with the instance ("self").
    template <typename F>
    py::handle method(const char* qualified_name, const Params& params, F body, const char* doc = nullptr) {
        detail::Declaration* decl = detail::make_declaration(qualified_name, params);
        decl->body = detail::as_body(params, body);
        return add(qualified_name, detail::new_method(module_, qualified_name, decl, doc));
    }

    // A read-only property "Class.name" whose getter takes the instance.
    template <typename R>
    py::handle property(const char* qualified_name, R (*getter)(py::object)) {
        Params params{"self"};
        detail::Declaration* decl = detail::make_declaration(qualified_name, params);
        decl->body = detail::as_body(params, getter);
        py::object fget = detail::new_method(module_, qualified_name, decl, nullptr);
        methods_.push_back(fget);
        py::object prop = steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), fget.ptr()));
        return add(qualified_name, prop);
    }

    // A module function whose object reports its defaults as a function made by `def`
    // does (`__defaults__`, `__kwdefaults__`, a signature holding the very default
    // objects); a built-in function cannot, so this is a small callable object.
    template <typename F>
    py::handle function_with_defaults(const char* name, const Params& params, F body);

    // Bind module functions in `m`, in the order given.
    void bind_functions(std::initializer_list<const char*> order) {
        for (const char* name : order) module_.attr(name) = take(name);
    }

    // type(name, bases, namespace) with the members of "name.<member>" in the given
    // order; "alias=target" stores the very object stored under target (so
    // `Cls.alias is Cls.target`).
    py::object make_class(const char* name, py::tuple bases, const char* doc,
                          std::initializer_list<const char*> order);

    // Every definition was bound: call once the body is done.
    void finish() {
        if (!items_.empty()) {
            std::string names;
            for (const auto& item : items_) names += " " + item.first;
            throw std::runtime_error("defined but never bound:" + names);
        }
    }

private:
    py::module_& module_;
    std::map<std::string, py::object> items_;
    std::vector<py::object> methods_;  // every method descriptor, to tell it its class

    py::handle add(const std::string& name, py::object obj) {
        if (detail::is_method(obj)) methods_.push_back(obj);
        if (!items_.emplace(name, obj).second) throw std::runtime_error("defined twice: " + name);
        return obj;
    }

    py::object take(const std::string& name) {
        auto it = items_.find(name);
        if (it == items_.end()) throw std::runtime_error("not defined: " + name);
        py::object obj = std::move(it->second);
        items_.erase(it);
        return obj;
    }

    static py::object constructor_signature(py::module_& m, py::handle init);
};

// ---------------------------------------------------------------------------

template <typename F>
py::handle Definitions::function_with_defaults(const char* name, const Params& params, F body) {
    detail::Declaration* decl = detail::make_declaration(name, params);
    decl->body = detail::as_body(params, body);
    py::object impl = detail::module_function(module_, name, decl, nullptr, nullptr);

    py::dict ns;
    ns["__module__"] = module_.attr("__name__");
    ns["__qualname__"] = "function";
    // a call of the object is a call of `impl` itself, which binds the arguments
    ns["__call__"] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(impl);
    Params self_only{"self"};
    detail::Declaration* repr_decl = detail::make_declaration("function.__repr__", self_only);
    repr_decl->body = [](const py::handle* args) -> py::object {
        return percent("<function %s>", args[0].attr("__qualname__"));
    };
    ns["__repr__"] = detail::new_method(module_, "function.__repr__", repr_decl, nullptr);
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object cls = type("function", py::make_tuple(py::module_::import("builtins").attr("object")), ns);

    py::object fn = cls();
    fn.attr("__name__") = name;
    fn.attr("__qualname__") = name;
    fn.attr("__module__") = module_.attr("__name__");
    fn.attr("__doc__") = py::none();
    py::list defaults;
    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list parameters;
    for (const Param& p : params) {
        if (p.default_value) {
            defaults.append(p.default_value);
            parameters.append(parameter(p.name, kind, py::arg("default") = p.default_value));
        } else {
            parameters.append(parameter(p.name, kind));
        }
    }
    fn.attr("__defaults__") = py::tuple(defaults);
    fn.attr("__kwdefaults__") = py::none();
    fn.attr("__signature__") = inspect.attr("Signature")(parameters);
    return add(name, fn);
}

// The interpreter finds no signature for a class whose __init__ is built in, and a
// class cannot carry __text_signature__ of its own (type's attribute of that name
// wins). A descriptor gives the class, and any subclass that keeps this __init__, the
// signature of that __init__ without its instance; a subclass with an __init__ or
// __new__ of its own, and every instance, see None, so the usual rules apply.
inline py::object Definitions::constructor_signature(py::module_& m, py::handle init) {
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
    return descriptor_type(init);
}

inline py::object Definitions::make_class(const char* name, py::tuple bases, const char* doc,
                                          std::initializer_list<const char*> order) {
    py::dict ns;
    ns["__module__"] = module_.attr("__name__");
    ns["__qualname__"] = name;
    if (doc) ns["__doc__"] = doc;
    for (const char* entry : order) {
        std::string member = entry;
        auto eq = member.find('=');
        if (eq != std::string::npos) {
            std::string target = member.substr(eq + 1);
            member = member.substr(0, eq);
            if (!ns.contains(target.c_str()))
                throw std::runtime_error(std::string("alias of a member not listed before it: ") + name + "." + target);
            ns[member.c_str()] = ns[target.c_str()];
            continue;
        }
        ns[member.c_str()] = take(std::string(name) + "." + member);
    }
    if (ns.contains("__init__")) ns["__signature__"] = constructor_signature(module_, ns["__init__"]);
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object cls = type(name, bases, ns);
    // each method learns its class (for help() and pickling)
    for (auto item : ns) {
        py::handle value = item.second;
        if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) value = value.attr("fget");
        for (py::object& method : methods_) {
            if (!method.is(value)) continue;
            auto* m = detail::as_method(method.ptr());
            if (!m->objclass) m->objclass = cls.inc_ref().ptr();
        }
    }
    module_.attr(name) = cls;
    return cls;
}

}  // namespace pyutil
