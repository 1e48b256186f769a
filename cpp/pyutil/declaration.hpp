// Declarations: what one callable is as Python sees it (its name, its parameters and
// their defaults), written once per callable; its signature line and the binding of
// each call both come from it. The C++ body a declaration serves must take one argument
// per parameter: a plain function's parameter count is checked when the module loads.
#pragma once

#include "pyutil/pyops.hpp"

#include <cstring>
#include <functional>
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

// The body of a callable: it gets one argument per parameter, those the call left out
// being their declared defaults, so the declaration is the only place a default is
// written. A Body gets them filled in (the "**" parameter last, a dict) and may throw.
// A RawBody follows the C API (a new reference, or nullptr with an error set) and costs
// one plain call: it reads its arguments through RawArgs, which gives the declared
// default of a parameter the call left out without copying anything.
struct RawArgs {
    PyObject* const* given_args;  // the first `given` parameters' arguments
    size_t given;
    PyObject* const* defaults;    // one per parameter, as the declaration gives them
    // the argument of parameter i: the one given, or the declared default
    PyObject* operator[](size_t i) const { return (i < given ? given_args : defaults)[i]; }
};
using Body = std::function<py::object(const py::handle* args)>;
using RawBody = PyObject* (*)(RawArgs args);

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

}  // namespace detail
}  // namespace pyutil
