// The reportbook module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

#include <utility>

namespace reportbook {

using namespace pybind11::literals;

// The module object, kept for the life of the process.
py::module_& module();

// A name as the module's own code reads it at call time: every helper, sheet writer and
// chart builder is reached this way, so a replacement made by a caller or a test is the
// one that runs.
using pyutil::global;

// A built-in the module uses as it is (range, reversed, zip).
inline py::object builtin(py::handle name) {
    static py::object& builtins = pyutil::keep(py::module_::import("builtins"));
    return builtins.attr(name);
}
inline py::object builtin(const char* name) { return builtin(pyutil::literal(name)); }

// The A1 helpers imported from XlsxWriter, looked up at each call.
template <typename... Args>
py::object xl_range(Args&&... args) {
    return global("xl_range")(std::forward<Args>(args)...);
}
template <typename... Args>
py::object xl_range_abs(Args&&... args) {
    return global("xl_range_abs")(std::forward<Args>(args)...);
}
template <typename... Args>
py::object xl_cell(Args&&... args) {
    return global("xl_rowcol_to_cell")(std::forward<Args>(args)...);
}

// What each file defines.
void define_constants(py::module_& m);              // constants.cpp
void define_properties(pyutil::Definitions& defs);  // properties.cpp: getCustomDict, createFileInfo
void define_formats(pyutil::Definitions& defs);     // formats.cpp: the nine format makers
void define_charts(pyutil::Definitions& defs);      // charts.cpp: chartsheets and chart builders
void define_toolkit(pyutil::Definitions& defs);     // toolkit.cpp: getSheet, outputmarker
void define_small_sheets(pyutil::Definitions& defs);   // sheets_small.cpp
void define_result_sheet(pyutil::Definitions& defs);   // sheets_result.cpp: enrichResultSheet
void define_train_sheet(pyutil::Definitions& defs);    // sheets_train.cpp: enrichTrainSheet
void define_test_sheet(pyutil::Definitions& defs);     // sheets_test.cpp: enrichTestSheet
void define_loo_sheets(pyutil::Definitions& defs);     // sheets_loo.cpp: LOO and bootstrap
void define_lifecycle(pyutil::Definitions& defs);      // lifecycle.cpp

}  // namespace reportbook
