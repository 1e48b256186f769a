// The _excel module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

namespace excel {

// The module object; names that Python code may replace (isnum, floatEx, REPR, next,
// the classes) are looked up in it at call time.
py::module_& module();
inline py::object mod_attr(const char* name) { return module().attr(name); }

// Module functions and classes, one concept per file.
void register_next(py::module_& m);              // next.cpp
void register_exceptions(py::module_& m);        // a1.cpp
void register_a1(py::module_& m);                // a1.cpp
void add_base_members(pyutil::Members& members); // sources.cpp: ExcelBase, ExcelMS (but iterData)
void add_rows_members(pyutil::Members& members); // rows.cpp: ExcelMS.iterData
void add_csv_members(pyutil::Members& members);  // csv_source.cpp: ExcelCsv
void add_xlsx_members(pyutil::Members& members); // xlsx_backend.cpp: Excel, reading side
void add_xlsx_writer_members(pyutil::Members& members); // xlsx_writer.cpp: Excel, writing side
void add_xls_members(pyutil::Members& members);  // xls_backend.cpp: ExcelXP
void register_names(py::module_& m);             // names.cpp: name-display functions
void register_selftest(py::module_& m);          // selftest.cpp
void run_selftest(py::module_& m);               // selftest.cpp

}  // namespace excel
