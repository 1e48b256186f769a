// corvane.velder.datareader.fileprobe: tells a data file's type and describes its ranges.
// The body binds the module's names in the order callers see.
#include "fileprobe/fileprobe.hpp"

namespace fileprobe {

namespace {

void body(py::module_& m) {
    pyutil::import_as(m, "os", "os");
    // python-magic is optional: without it the type comes from the file name.
    try {
        pyutil::import_as(m, "magic", "magic");
        m.attr("KOmagic") = false;
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
        m.attr("KOmagic") = true;
    }
    pyutil::import_from(m, "velder.datareader.excelsource", {"getranges", "analyseRangeData"});
    // `trainkit.reportbook` is the same extension file as `corvane.trainkit.reportbook`; its
    // body only works under the full name, so load it there first and the top-level
    // import then hands back that module. Not needed when the top-level name is loaded
    // already; and when the full name fails, the top-level import below has the last
    // word, its error being the one the importer sees.
    py::object loaded = py::module_::import("sys").attr("modules");
    if (!pyutil::contains(loaded, py::str("trainkit.reportbook"))) {
        try {
            py::module_::import("corvane.trainkit.reportbook");
        } catch (py::error_already_set& e) {
            if (!pyutil::is_plain_exception(e)) throw;
        }
    }
    pyutil::import_from(m, "trainkit.reportbook", {"simpleRangeType", "multiRangesType"});

    pyutil::Definitions defs(m);
    define_filetype(defs);
    define_inspect(defs);
    defs.bind_functions({"getfiletype", "getDataFileRanges", "inspectFile", "_selftest"});
    defs.finish();
    if (py::str(m.attr("__name__")).equal(py::str("__main__"))) run_selftest();
}
}  // namespace

py::module_& module() { return pyutil::this_module(); }

}  // namespace fileprobe

extern "C" PYBIND11_EXPORT PyObject* PyInit_fileprobe() {
    return pyutil::init_module_once("corvane.velder.datareader.fileprobe", nullptr, fileprobe::body);
}
