// The fileprobe module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

namespace fileprobe {

// The module object, kept for the life of the process.
py::module_& module();

// A name as the module's own code reads it at call time, so a value bound in the module
// later (a test's replacement, a new `KOmagic`) is the one used.
using pyutil::global;

// A file name is a text. The built-in open, and python-magic, which opens the file to see
// that it exists, take an integer (any object with __index__, bool included) as a file
// descriptor and close it when done: the caller's descriptor, or standard output for 1.
// Such a name is refused before anything opens it.
inline void require_file_name(py::handle filename) {
    if (PyIndex_Check(filename.ptr())) {
        PyErr_Format(PyExc_TypeError, "file name must be a text, not '%.200s'",
                     Py_TYPE(filename.ptr())->tp_name);
        throw py::error_already_set();
    }
}

void define_filetype(pyutil::Definitions& defs);  // filetype.cpp: getfiletype
void define_inspect(pyutil::Definitions& defs);   // inspect.cpp: getDataFileRanges, inspectFile, _selftest
void run_selftest();                               // inspect.cpp

}  // namespace fileprobe
