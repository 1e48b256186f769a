// Excel, reading side: construction, opening, the lookups that range resolution and
// row iteration rely on, field lists, data-block detection and defined names (xlsx
// through openpyxl).
#include "excel/backend.hpp"

#include <climits>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

py::handle getcell_method;

// The names the reads use, made when the module loads (define_xlsx).
struct Names {
    py::handle value = pyutil::interned("value");
};
const Names& names() { return pyutil::kept<Names>(); }

bool empty_value(py::handle cell) { return cell.attr(names().value).is_none(); }

// The stored cell at (row, col) of a cell table, or a null object.
py::object table_cell(py::handle cells, long long row, long long col) {
    return pyutil::dict_lookup(cells, py::make_tuple(row, col));
}

// (repr of the sheet, "first:last"), the corners' texts made in that order: a replaced
// get_cell_str sees the first corner before the last.
py::object block_pair(py::handle sheet, long long r0, long long c0, long long r1, long long c1) {
    py::str printable = py::repr(sheet);
    py::object first = global("get_cell_str")(r0, c0, true);
    py::object last = global("get_cell_str")(r1, c1, true);
    return py::make_tuple(printable, pyutil::percent("%s:%s", py::make_tuple(first, last)));
}

// len(seq), or the count of its items for a sequence without a length.
size_t count_items(py::handle seq) {
    Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n >= 0) return static_cast<size_t>(n);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    size_t count = 0;
    for (py::handle item : seq) {
        (void)item;
        ++count;
    }
    return count;
}

// Detection through the sheet's own `cell`, for sheets that keep no cell table (and
// index bases the table path does not cover): rows, then the first column down, then
// the last row rightwards.
py::object auto_range_by_cells(py::handle sheet, py::handle offrow, py::handle offcol) {
    size_t nrows, ncols;
    py::object cells = openpyxl::cell_table(sheet);
    if (cells) {
        // what the sheet's rows and columns would count, without making their cells
        bool empty = PyDict_Size(cells.ptr()) == 0;
        nrows = empty ? 0 : static_cast<size_t>(pyutil::index_value(sheet.attr("max_row")));
        ncols = empty ? 0 : static_cast<size_t>(pyutil::index_value(sheet.attr("max_column")));
    } else {
        nrows = count_items(sheet.attr("rows"));
        ncols = count_items(sheet.attr("columns"));
    }
    auto read_empty = [&](size_t r, size_t c) {
        py::object row = pyutil::add(py::int_(r), offrow);
        py::object col = pyutil::add(py::int_(c), offcol);
        py::object cell = xlsx_cell(sheet, row, col);  // an unstored position holds no value
        return !cell || empty_value(cell);
    };
    size_t r0 = 0, c0 = 0;
    bool found = false;
    for (size_t r = 0; r < nrows && !found; ++r)
        for (size_t c = 0; c < ncols && !found; ++c)
            if (!read_empty(r, c)) {
                r0 = r;
                c0 = c;
                found = true;
            }
    if (!found) return py::str("");
    size_t r1 = nrows - 1;
    for (size_t r = r0; r < nrows; ++r)
        if (read_empty(r, c0)) {
            r1 = r - 1;
            break;
        }
    size_t c1 = ncols - 1;
    for (size_t c = c0; c < ncols; ++c)
        if (read_empty(r1, c)) {
            c1 = c - 1;
            break;
        }
    return block_pair(sheet, r0, c0, r1, c1);
}

// Detection over the cells the sheet stores. The block's first value is the least
// (row, column) that holds a value; the walks stop at the first position without a
// value, and positions the sheet does not store hold none. The cost follows the
// stored cells, never the sheet's dimension, and nothing is added to the sheet.
py::object auto_range_by_table(py::handle sheet, py::handle cells, long long offrow, long long offcol) {
    long long r0 = -1, c0 = -1;
    py::object corner = table_cell(cells, offrow, offcol);
    if (corner && !empty_value(corner)) {
        r0 = offrow;
        c0 = offcol;
    } else {
        Py_ssize_t pos = 0;
        PyObject *key, *cell;
        while (PyDict_Next(cells.ptr(), &pos, &key, &cell)) {
            if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) continue;
            long long r, c;
            if (!pyutil::exact_int(PyTuple_GET_ITEM(key, 0), r) || !pyutil::exact_int(PyTuple_GET_ITEM(key, 1), c))
                continue;
            if (r < offrow || c < offcol) continue;
            if (r0 >= 0 && (r > r0 || (r == r0 && c >= c0))) continue;
            py::object hold = py::reinterpret_borrow<py::object>(cell);  // reading `value` may run Python code
            if (!empty_value(hold)) {
                r0 = r;
                c0 = c;
            }
        }
        if (r0 < 0) return py::str("");
    }
    long long r1 = r0;
    while (r1 < LLONG_MAX) {
        py::object cell = table_cell(cells, r1 + 1, c0);
        if (!cell || empty_value(cell)) break;
        ++r1;
    }
    long long c1 = c0;
    while (c1 < LLONG_MAX) {
        py::object cell = table_cell(cells, r1, c1 + 1);
        if (!cell || empty_value(cell)) break;
        ++c1;
    }
    return block_pair(sheet, r0 - offrow, c0 - offcol, r1 - offrow, c1 - offcol);
}

// ---------------------------------------------------------------------------
// Members.

void init(py::object self, py::object filename, py::object sheet, py::object load, py::object datafmt,
          py::object arange, py::object optimized_write, py::kwargs kwargs) {
    (void)sheet;
    global("ExcelMS").attr("__init__")(self, filename, "arange"_a = arange, "datafmt"_a = datafmt);
    if (pyutil::compare(global("xl").attr("__version__"), py::str("2"), Py_GE)) {
        self.attr("offrow") = 1;
        self.attr("offcol") = 1;
    }
    self.attr("currow") = 0;
    self.attr("startcol") = 0;
    self.attr("curcol") = 0;
    self.attr("range") = arange;
    self.attr("datafmt") = datafmt;
    self.attr("optimized_write") = optimized_write;
    py::object exists = global("os").attr("path").attr("exists");
    if (!truth(exists(self.attr("filename")))) {
        self.attr("openNoFile")();
    } else if (truth(load)) {
        py::object header_only = kwargs.contains("headerOnly") ? py::object(kwargs["headerOnly"]) : py::bool_(false);
        self.attr("_load")(header_only);
    }
}

void load(py::object self, py::object headerOnly, py::object sheet) {
    (void)headerOnly;
    py::object load_workbook = global("xl").attr("load_workbook");
    py::dict kwargs;
    kwargs["filename"] = self.attr("filename");
    kwargs["data_only"] = true;
    self.attr("workbook") = load_releasing(load_workbook, py::tuple(), kwargs);
    self.attr("defaultWorkSheet") = false;
    self.attr("worksheet") = self.attr("workbook").attr("active");
    if (pyutil::is_instance(sheet, global("string_types"))) {
        self.attr("defaultWorkSheet") = false;
        self.attr("worksheet").attr("title") = sheet;
    } else if (truth(sheet)) {
        bool first = true;
        for (py::handle title : sheet) {
            if (first) {
                self.attr("worksheet").attr("title") = title;
                self.attr("defaultWorkSheet") = false;
                first = false;
            } else {
                self.attr("workbook").attr("create_sheet")("title"_a = title);
            }
        }
    }
}

// The library's own cell: a position the sheet does not store yet is added to it, so a
// value written through the cell is kept.
py::object get_cell(py::object, py::object sheet, py::object row, py::object col) {
    return sheet.attr("cell")("row"_a = row, "column"_a = col);
}

py::object worksheets(py::object self) { return self.attr("workbook").attr("worksheets"); }

py::object get_sheet_by_name(py::object self, py::object wname) { return pyutil::item(self.attr("workbook"), wname); }

py::object get_field_list(py::object self, py::object arange, py::object full) {
    auto normalized = pyutil::unpack(self.attr("get_worksheet_normalized_range")(arange), 2);
    py::object sheet = normalized[0];
    FieldRange block(global("get_range_indexes")(normalized[1]));
    py::list values;
    bool titles = true;
    for (py::handle j : block.columns()) {
        py::object row = pyutil::add(block.first_row, self.attr("offrow"));
        py::object col = pyutil::add(j, self.attr("offcol"));
        // a position the sheet does not store is an empty cell: no text, value None
        py::object cell = xlsx_cell(sheet, row, col);
        if (titles) titles = cell && xlsx_is_text_cell(cell);
        values.append(cell ? py::object(cell.attr("value")) : py::object(py::none()));
    }
    return field_list(values, titles, block.rows, full);
}

py::object get_auto_data_range(py::object self, py::object worksheet) {
    py::object sheet = worksheet;
    if (PyLong_Check(worksheet.ptr())) sheet = pyutil::item(self.attr("worksheets"), worksheet);
    py::object offrow = self.attr("offrow");
    py::object offcol = self.attr("offcol");
    long long base_row, base_col;
    py::object cells = openpyxl::own_table(sheet);
    if (cells && pyutil::whole_number(offrow, base_row) && pyutil::whole_number(offcol, base_col) && base_row >= 1 &&
        base_col >= 1 && base_row <= openpyxl::max_row && base_col <= openpyxl::max_row)
        return auto_range_by_table(sheet, cells, base_row, base_col);
    return auto_range_by_cells(sheet, offrow, offcol);
}

py::object get_data_ranges(py::object self, py::object worksheetindex) {
    return data_ranges(self, worksheetindex, [&] { return self.attr("worksheets"); });
}

py::object get_named_ranges(py::object self) { return openpyxl::named_ranges(self.attr("workbook")); }

py::object range_names(py::object self) {
    py::list names;
    py::str filter("_FilterDatabase");
    for (py::handle defined : openpyxl::defined_names(self.attr("workbook"))) {
        py::object name = defined.attr("name");
        if (truth(name.attr("endswith")(filter))) continue;
        names.append(name);
    }
    return std::move(names);
}

py::object get_named_range(py::object self, py::object range_name) {
    for (py::handle defined : openpyxl::defined_names(self.attr("workbook")))
        if (pyutil::equals(defined.attr("name"), range_name)) return py::reinterpret_borrow<py::object>(defined);
    return py::none();
}

}  // namespace

py::handle xlsx_getcell_method() { return getcell_method; }

void define_xlsx(pyutil::Definitions& defs) {
    py::handle none = Py_None, no = Py_False;
    pyutil::make_kept<Names>();
    defs.method("Excel.__init__", backend_init_params(), &init, "\n        Constructor Excel\n        ");
    defs.method("Excel.openNoFile", {"self"}, &open_no_file);
    defs.method("Excel._load", {"self", {"headerOnly", no}, {"sheet", none}}, &load);
    getcell_method = defs.method("Excel.getCell", {"self", "sheet", "row", "col"}, &get_cell);
    defs.property("Excel.worksheets", &worksheets);
    defs.method("Excel.get_sheet_by_name", {"self", "wname"}, &get_sheet_by_name);
    defs.method("Excel.get_field_list", {"self", "arange", {"full", no}}, &get_field_list);
    defs.method("Excel.get_auto_data_range", {"self", "worksheet"}, &get_auto_data_range);
    defs.method("Excel.get_data_ranges", {"self", {"worksheetindex", -1}}, &get_data_ranges);
    defs.method("Excel.get_named_ranges", {"self"}, &get_named_ranges);
    defs.method("Excel.range_names", {"self"}, &range_names);
    defs.method("Excel.get_named_range", {"self", "range_name"}, &get_named_range);
}

}  // namespace excel
