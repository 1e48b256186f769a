// corvane.velder.datareader.fileprobe: tells a data file's type and describes its ranges.
#include "pyutil/pyutil.hpp"

namespace fileprobe {

namespace {
PyObject* made_module = nullptr;

void body(py::module_& m) { (void)m; }
}  // namespace

}  // namespace fileprobe

extern "C" PYBIND11_EXPORT PyObject* PyInit_fileprobe() {
    static PyModuleDef def{PyModuleDef_HEAD_INIT, "fileprobe", nullptr, -1, nullptr,
                           nullptr, nullptr, nullptr, nullptr};
    return pyutil::init_module_once(fileprobe::made_module, def, "fileprobe", nullptr,
                                    fileprobe::body);
}
