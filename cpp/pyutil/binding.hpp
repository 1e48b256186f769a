// Binding C++ bodies as Python callables: what a module's files define (module
// functions, methods, properties), each from one declaration (declaration.hpp), called
// through the call engine (call.hpp), methods as method descriptors
// (method_descriptor.hpp); and the classes the module body makes from them. The header
// modules include, through pyutil.hpp.
#pragma once

#include "pyutil/call.hpp"
#include "pyutil/declaration.hpp"
#include "pyutil/method_descriptor.hpp"
#include "pyutil/module.hpp"
#include "pyutil/pyops.hpp"

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pyutil {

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
