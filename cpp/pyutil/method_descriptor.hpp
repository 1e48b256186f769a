// The method descriptor type. Methods are method descriptors of their class: read from
// an instance they are bound, read from the class they are the descriptor itself, which
// takes the instance as its first argument (`self`, an ordinary parameter, by position
// or keyword), so a method can be reused or put back anywhere, as a Python function
// can. A call goes through the call engine like any declared callable's.
#pragma once

#include "pyutil/call.hpp"
#include "pyutil/module.hpp"
#include "pyutil/pyops.hpp"

#include <cstddef>
#include <cstring>

namespace pyutil {
namespace detail {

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
}  // namespace pyutil
