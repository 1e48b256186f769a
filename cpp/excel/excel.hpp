// The _excel module: what its source files share.
#pragma once

#include "pyutil/pyutil.hpp"

namespace excel {

// The module object, kept for the life of the process.
py::module_& module();

// A module-level name as the module's own code reads it at call time: isnum, floatEx,
// REPR, next, the classes and the A1 functions may be replaced by callers, and the
// replacement is the one used.
using pyutil::global;

// What each file defines, in the order module.cpp binds it.
void define_next(pyutil::Definitions& defs);          // next.cpp: next
void define_exceptions(py::module_& m);               // a1.cpp: the exception classes
void define_a1(pyutil::Definitions& defs);            // a1.cpp: the A1 conversions
void define_sources(pyutil::Definitions& defs);       // sources.cpp: ExcelBase, ExcelMS (but iterData)
void define_rows(pyutil::Definitions& defs);          // rows.cpp: ExcelMS.iterData
void define_csv(pyutil::Definitions& defs);           // csv_source.cpp: ExcelCsv
void define_text_stream(py::module_& m);              // text_stream.cpp: the type of ExcelCsv.curfile
void define_xlsx(pyutil::Definitions& defs);          // xlsx_backend.cpp: Excel, reading side
void define_xlsx_writer(pyutil::Definitions& defs);   // xlsx_writer.cpp: Excel, writing side
void define_save(pyutil::Definitions& defs);          // save.cpp: Excel.save
void define_xls(pyutil::Definitions& defs);           // xls_backend.cpp: ExcelXP
void define_names(pyutil::Definitions& defs);         // names.cpp: name-display functions
void define_selftest(pyutil::Definitions& defs);      // selftest.cpp: _selftest
void run_selftest();                                  // selftest.cpp

// A rewindable in-memory text stream over `content` (a str), read as a StringIO is.
py::object text_stream(py::handle content);

}  // namespace excel
