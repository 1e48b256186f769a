// The module's own `next`: the first item of any iterable, or None when there is none.
// Inside the module it stands in for the built-in of that name.
#include "excel/excel.hpp"

namespace excel {

namespace {

py::object first_item(py::handle generator) {
    // Lists and tuples answer directly: no iterator is made and nothing changes.
    PyObject* g = generator.ptr();
    if (PyList_CheckExact(g) || PyTuple_CheckExact(g)) {
        if (PySequence_Fast_GET_SIZE(g) == 0) return py::none();
        return py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(g, 0));
    }
    if (PyList_Check(g) || PyTuple_Check(g)) {
        if (py::len(generator) == 0) return py::none();
        return pyutil::steal(PySequence_GetItem(g, 0));
    }
    py::object it = pyutil::steal(PyObject_GetIter(g));
    PyObject* item = PyIter_Next(it.ptr());
    if (item) return py::reinterpret_steal<py::object>(item);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
}

}  // namespace

void define_next(pyutil::Definitions& defs) { defs.function("next", {"generator"}, &first_item); }

}  // namespace excel
