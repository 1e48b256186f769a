// Module functions on the interpreter's own vectorcall convention. The A1 conversions
// sit on every read's hot path, where a generic binding's dispatcher costs more than
// the conversion itself, so they take their arguments straight from the call.
#pragma once

#include <Python.h>

namespace excel {
namespace fastcall {

// Parameters of one function, by position; the first `required` have no default.
template <int N>
struct Params {
    const char* fname;
    const char* names[N];
    int required;
    PyObject* interned[N];
};

// Fill `out` from a METH_FASTCALL|METH_KEYWORDS call: positional arguments first, then
// keywords by name. A parameter not given is left nullptr (its default applies).
// Returns false with a TypeError set, as the interpreter words its own.
template <int N>
bool parse(Params<N>& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
           PyObject** out) {
    if (nargs > N) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d argument%s (%zd given)", p.fname, N,
                     N == 1 ? "" : "s", nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0));
        return false;
    }
    for (Py_ssize_t i = 0; i < N; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        if (!p.interned[0]) {
            for (int j = 0; j < N; ++j) {
                p.interned[j] = PyUnicode_InternFromString(p.names[j]);
                if (!p.interned[j]) return false;
            }
        }
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            int idx = -1;
            for (int j = 0; j < N && idx < 0; ++j)
                if (key == p.interned[j]) idx = j;
            for (int j = 0; j < N && idx < 0; ++j)
                if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, p.names[j]) == 0)
                    idx = j;
            if (idx < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                             p.fname, key);
                return false;
            }
            if (out[idx]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                             p.fname, p.names[idx]);
                return false;
            }
            out[idx] = args[nargs + k];
        }
    }
    for (int j = 0; j < p.required; ++j) {
        if (!out[j]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", p.fname,
                         p.names[j], j + 1);
            return false;
        }
    }
    return true;
}

// A module function made from `def`, bound on `module` under its own name.
inline bool add_function(PyObject* module, PyMethodDef* def, PyObject** made) {
    PyObject* modname = PyModule_GetNameObject(module);
    if (!modname) return false;
    PyObject* fn = PyCFunction_NewEx(def, module, modname);
    Py_DECREF(modname);
    if (!fn) return false;
    if (PyObject_SetAttrString(module, def->ml_name, fn) < 0) {
        Py_DECREF(fn);
        return false;
    }
    if (made) {
        *made = fn;  // kept for the life of the process
    } else {
        Py_DECREF(fn);
    }
    return true;
}

}  // namespace fastcall
}  // namespace excel
