// The reportbook module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

namespace reportbook {

// The module object; module-level names (new_scatter_chart, levsumcomment, np, the
// imported helpers) are looked up in it at call time so replacements are seen.
py::module_& module();
inline py::object mod_attr(const char* name) { return module().attr(name); }

// Each file adds its module functions by name; module.cpp binds them in order.
void register_constants(py::module_& m);                 // constants.cpp
void add_property_functions(pyutil::Members& functions); // properties.cpp: getCustomDict, createFileInfo
void add_format_functions(pyutil::Members& functions);   // formats.cpp: the nine format makers
void add_chart_functions(pyutil::Members& functions);    // charts.cpp: chartsheets and chart builders
void add_toolkit_functions(pyutil::Members& functions);  // toolkit.cpp: getSheet, outputmarker
void add_small_sheet_functions(pyutil::Members& functions);  // sheets_small.cpp
void add_result_sheet_functions(pyutil::Members& functions); // sheets_result.cpp: enrichResultSheet
void add_train_sheet_functions(pyutil::Members& functions);  // sheets_train.cpp: enrichTrainSheet
void add_test_sheet_functions(pyutil::Members& functions);   // sheets_test.cpp: enrichTestSheet
void add_loo_sheet_functions(pyutil::Members& functions);    // sheets_loo.cpp: LOO and bootstrap
void add_lifecycle_functions(pyutil::Members& functions);    // lifecycle.cpp

}  // namespace reportbook
