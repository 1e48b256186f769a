// What today's XlsxWriter needs from the report code: column spans it can split for any
// row count, custom error-bar values as a list, and sheet names quoted in the formulas
// the charts write themselves.
#include "reportbook/libraries.hpp"

namespace reportbook {

// A block of one cell comes out of xl_range as a bare cell ("E2"), which set_column
// cannot split into two columns; that span goes as the column numbers instead, which
// sets the same columns.
py::object set_column_span(py::handle sheet, py::handle span, py::handle first_col, py::handle last_col,
                           const py::tuple& settings) {
    py::object set_column = sheet.attr("set_column");
    if (py::isinstance<py::str>(span) && py::len(span) != 0 && !pyutil::contains(span, py::str(":")))
        return set_column(first_col, last_col, *settings);
    return set_column(span, *settings);
}

py::object set_data_column(py::handle sheet, py::handle rows, py::handle col, const py::tuple& settings) {
    return set_column_span(sheet, xl_range(1, col, rows, col), col, col, settings);
}

// The library writes custom error-bar values as numbers only when they come as a list;
// a list is passed on as it is.
py::object error_bar_values(py::object values) { return py::list(std::move(values)); }

// A name with blanks or punctuation (or one that reads as a cell reference) must be in
// apostrophes, else the spreadsheet program rejects the reference; a plain name stays
// as it is.
py::object quote_sheetname(py::handle sheetname) {
    static py::object& quote = pyutil::keep(py::module_::import("xlsxwriter.utility").attr("quote_sheetname"));
    return quote(pyutil::str(sheetname));
}

}  // namespace reportbook
