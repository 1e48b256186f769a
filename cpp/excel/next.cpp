// The module's own `next`: the first item of any iterable, or None when there is none.
// Inside the module it stands in for the built-in of that name.
#include "excel/excel.hpp"
#include "pyutil/fastcall.hpp"

namespace excel {

namespace {

PyObject* first_item(PyObject* generator) {
    // Lists and tuples answer directly: no iterator is made and nothing changes.
    if (PyList_CheckExact(generator)) {
        if (PyList_GET_SIZE(generator) == 0) Py_RETURN_NONE;
        PyObject* item = PyList_GET_ITEM(generator, 0);
        Py_INCREF(item);
        return item;
    }
    if (PyTuple_CheckExact(generator)) {
        if (PyTuple_GET_SIZE(generator) == 0) Py_RETURN_NONE;
        PyObject* item = PyTuple_GET_ITEM(generator, 0);
        Py_INCREF(item);
        return item;
    }
    if (PyList_Check(generator) || PyTuple_Check(generator)) {
        Py_ssize_t n = PyObject_Length(generator);
        if (n < 0) return nullptr;
        if (n == 0) Py_RETURN_NONE;
        return PySequence_GetItem(generator, 0);
    }
    PyObject* it = PyObject_GetIter(generator);
    if (!it) return nullptr;
    PyObject* item = PyIter_Next(it);
    Py_DECREF(it);
    if (item) return item;
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* call_next(PyObject* const* a, size_t) { return first_item(a[0]); }

}  // namespace

void register_next(py::module_& m) {
    m.attr("next") = pyutil::fast_function<call_next>("next", "next(generator)\n--\n\n", m, {"generator"});
}

}  // namespace excel
