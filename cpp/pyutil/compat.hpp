// The C API functions this project uses that not every supported CPython (3.10 to
// 3.13) has, written here from public API where a version lacks them. Include this
// instead of calling a private function.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x030A0000
#error "CPython 3.10 or later is required"
#endif

#if PY_VERSION_HEX < 0x030D0000
// getattr(obj, name) without an AttributeError: 1 with *result set, 0 with *result null
// when the attribute is missing, -1 with an error set otherwise (3.13 has it built in).
inline int PyObject_GetOptionalAttr(PyObject* obj, PyObject* name, PyObject** result) {
    *result = PyObject_GetAttr(obj, name);
    if (*result) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}
#endif

#if PY_VERSION_HEX < 0x030C0000
// A type's namespace, a new reference (3.12 has it built in; before, the field).
inline PyObject* PyType_GetDict(PyTypeObject* type) {
    Py_XINCREF(type->tp_dict);
    return type->tp_dict;
}

// The error being raised as one instance with its traceback, taken from the thread: a new
// reference, null when none is raised (3.12 has it built in and keeps errors so).
inline PyObject* PyErr_GetRaisedException(void) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value && PyExceptionInstance_Check(value)) PyException_SetTraceback(value, tb);
    Py_DECREF(type);
    Py_XDECREF(tb);
    return value;
}

// Raise an instance taken from PyErr_GetRaisedException (the reference is stolen), with
// its own traceback; null clears the error.
inline void PyErr_SetRaisedException(PyObject* exc) {
    if (!exc) {
        PyErr_Clear();
        return;
    }
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
}

// The member type and flag names of 3.12 (older versions spell them without "Py_").
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif
