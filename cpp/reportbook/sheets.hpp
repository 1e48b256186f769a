// What the sheet writers share: Python arithmetic on the caller's numbers, unpacking a
// frame's shape, and column spans that today's XlsxWriter accepts for any row count.
#pragma once

#include <string>
#include <utility>

#include "pyutil/fastcall.hpp"
#include "reportbook/reportbook.hpp"

namespace reportbook {
namespace sheets {

// Row and column numbers stay Python objects: the caller's numpy integers, bools and
// floats then behave (and fail) exactly as Python arithmetic makes them.
inline py::object num(long value) { return py::int_(value); }

using pyutil::truth;

// `a, b = value` with the interpreter's own errors and messages.
inline std::pair<py::object, py::object> unpack2(py::handle value) {
    std::vector<py::object> items = pyutil::unpack(value, 2);
    return {std::move(items[0]), std::move(items[1])};
}

inline std::string text(py::handle value) { return std::string(py::str(value)); }

// The A1 helpers are module names, looked up at each call.
inline py::object xl_range(py::handle r1, py::handle c1, py::handle r2, py::handle c2) {
    return mod_attr("xl_range")(r1, c1, r2, c2);
}
inline py::object xl_range_abs(py::handle r1, py::handle c1, py::handle r2, py::handle c2) {
    return mod_attr("xl_range_abs")(r1, c1, r2, c2);
}
inline py::object xl_cell(py::handle row, py::handle col) {
    return mod_attr("xl_rowcol_to_cell")(row, col);
}

// `Sheet.set_column(span, ...)` for the columns first_col..last_col, where `span` is the
// A1 range text of those columns over the data rows. A block of one cell comes out of
// xl_range as a bare cell ("E2"), which set_column cannot split into two columns; that
// span goes as the column numbers instead, which sets the same columns.
template <typename... Rest>
py::object set_column_span(py::handle sheet, const py::object& span, py::handle first_col,
                           py::handle last_col, Rest&&... rest) {
    py::object set_column = sheet.attr("set_column");
    if (py::isinstance<py::str>(span)) {
        std::string s = py::str(span);
        if (!s.empty() && s.find(':') == std::string::npos)
            return set_column(first_col, last_col, std::forward<Rest>(rest)...);
    }
    return set_column(span, std::forward<Rest>(rest)...);
}

// The span of column `col` over the data rows 1..`rows`.
template <typename... Rest>
py::object set_data_column(py::handle sheet, py::handle rows, py::handle col, Rest&&... rest) {
    return set_column_span(sheet, xl_range(num(1), col, rows, col), col, col,
                           std::forward<Rest>(rest)...);
}

}  // namespace sheets
}  // namespace reportbook
