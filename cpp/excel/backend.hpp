// What the workbook back-ends and the row generator share: the back-ends' own cell
// reads (told from an override by their method object), field lists, data ranges and
// the constructor both back-ends declare alike.
#pragma once

#include "excel/excel.hpp"
#include "excel/libraries.hpp"

namespace excel {

// The methods `Excel.getCell` and `ExcelXP.getCell` as defined; the row generator reads
// through `xlsx_cell` / `xls_cell` instead of calling them when the source's getCell is
// that very method.
py::handle xlsx_getcell_method();
py::handle xls_getcell_method();

// Whose own getCell a function is: the row generator's reads follow it.
enum class Backend { none, xlsx, xls };

inline Backend backend_of(py::handle getcell) {
    if (getcell.is(xlsx_getcell_method())) return Backend::xlsx;
    if (getcell.is(xls_getcell_method())) return Backend::xls;
    return Backend::none;
}

// The read behind each: the xlsx one adds no cell to the sheet (an unstored position
// gives a null object), the xls one is the sheet's `cell(row, col)`.
inline py::object xlsx_cell(py::handle sheet, py::handle row, py::handle col) {
    return openpyxl::stored_cell(sheet, row, col);
}
inline py::object xls_cell(py::handle sheet, py::handle row, py::handle col) { return xlrd::cell(sheet, row, col); }

inline bool xlsx_is_text_cell(py::handle cell) { return openpyxl::is_text_cell(cell); }

// `range(first, last + 1)` of the interpreter, for loops over rows and columns.
inline py::object inclusive_range(py::handle first, py::handle last) {
    return global("range")(first, pyutil::add(last, py::int_(1)));
}

// The range indexes ((first column, first row), (last column, last row)) of a field
// list, read by item access when they are needed: the row count first, then the
// columns. Items beyond the two corners, and beyond a corner's two numbers, are not read.
struct FieldRange {
    py::object indexes, first_row, rows;
    explicit FieldRange(py::object idx) : indexes(std::move(idx)) {
        py::object last_row = pyutil::item(pyutil::item(indexes, 1), 1);
        first_row = pyutil::item(pyutil::item(indexes, 0), 1);
        rows = pyutil::add(pyutil::sub(last_row, first_row), py::int_(1));
    }
    // the column numbers, first to last inclusive
    py::object columns() const {
        py::object first_col = pyutil::item(pyutil::item(indexes, 0), 0);
        py::object last_col = pyutil::item(pyutil::item(indexes, 1), 0);
        return inclusive_range(first_col, last_col);
    }
};

// What get_field_list gives once the first row's values are read: those values as the
// field names when every one is a text, else "field_0", "field_1", ...; with `full`,
// the names, whether they are titles (1 or 0) and the block's row count.
py::object field_list(py::list values, bool titles, py::handle rows, py::handle full);

// get_data_ranges of both back-ends: the block of sheet `worksheetindex` when it is 0 or
// more, else the list of every sheet's block (`sheets()` gives them, asked only then),
// each through the instance's get_auto_data_range.
template <typename Sheets>
py::object data_ranges(py::handle self, py::handle worksheetindex, Sheets&& sheets) {
    if (pyutil::compare(worksheetindex, py::int_(0), Py_GE)) return self.attr("get_auto_data_range")(worksheetindex);
    py::list ranges;
    py::object all = sheets();
    for (py::handle sheet : all) ranges.append(self.attr("get_auto_data_range")(sheet));
    return std::move(ranges);
}

// The parameters both back-ends' constructors declare.
pyutil::Params backend_init_params();

// Excel.openNoFile and ExcelXP.openNoFile: a new, empty openpyxl workbook.
void open_no_file(py::object self);

}  // namespace excel
