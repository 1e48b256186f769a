// What today's XlsxWriter and pandas need that the report code would otherwise do
// differently, one file per library. The writers call these and nothing else of the kind.
#pragma once

#include "reportbook/reportbook.hpp"

namespace reportbook {

// xlsxwriter_compat.cpp

// `sheet.set_column(span, *settings)` for the columns first_col..last_col, `span` being
// the A1 range text of those columns over the data rows.
py::object set_column_span(py::handle sheet, py::handle span, py::handle first_col, py::handle last_col,
                           const py::tuple& settings);
// The same for the one column `col` over the data rows 1..rows.
py::object set_data_column(py::handle sheet, py::handle rows, py::handle col, const py::tuple& settings);
// Custom error-bar values as the chart library writes them.
py::object error_bar_values(py::object values);
// A sheet name as the sheet part of a formula the charts write themselves.
py::object quote_sheetname(py::handle sheetname);

// pandas_compat.cpp

// The row of a recap frame at `key`.
py::object recap_row(py::handle frame, py::handle key);
// Saves and closes a report writer.
void save_and_close(py::handle writer);

}  // namespace reportbook
