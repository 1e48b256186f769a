// ExcelXP: legacy xls workbooks through xlrd, read only. A missing file starts an
// empty openpyxl workbook instead, on which the xls lookups fail.
#include "excel/backend.hpp"

#include <string>

namespace excel {

namespace {

using namespace pybind11::literals;

py::object cell_str(py::handle row, py::handle col) { return mod_attr("get_cell_str")(row, col, true); }

void init(py::object self, py::object filename, py::object sheet, py::object load, py::object datafmt,
          py::object arange, py::object optimized_write, py::kwargs kwargs) {
    (void)sheet;
    (void)kwargs;
    mod_attr("ExcelMS").attr("__init__")(self, filename, "arange"_a = arange, "datafmt"_a = datafmt);
    // the path is used as given, never expanded
    self.attr("filename") = filename;
    self.attr("currow") = 0;
    self.attr("startcol") = 0;
    self.attr("curcol") = 0;
    self.attr("optimized_write") = optimized_write;
    if (!truth(mod_attr("os").attr("path").attr("exists")(filename))) {
        self.attr("openNoFile")();
    } else if (truth(load)) {
        self.attr("_load")();
    }
}

void load(py::object self) {
    py::object open_workbook = mod_attr("xlrd").attr("open_workbook");
    py::tuple args = py::make_tuple(self.attr("filename"));
    self.attr("workbook") = load_releasing(open_workbook, args, py::dict());
    self.attr("defaultWorkSheet") = false;
}

void open_no_file(py::object self) {
    py::object workbook_class = mod_attr("xl").attr("Workbook");
    py::object workbook;
    try {
        workbook = workbook_class("optimized_write"_a = self.attr("optimized_write"));
    } catch (py::error_already_set& e) {
        // today's openpyxl has no such option: without this fallback (the xlsx
        // back-end's) every missing file would fail instead of starting an empty workbook
        if (!pyutil::is_plain_exception(e)) throw;
        workbook = workbook_class();
    }
    self.attr("workbook") = workbook;
    if (truth(self.attr("optimized_write"))) self.attr("workbook").attr("create_sheet")();
    self.attr("defaultWorkSheet") = true;
    self.attr("worksheet") = self.attr("workbook").attr("active");
}

PyObject* getcell_function = nullptr;

py::object get_cell(py::object self, py::object sheet, py::object row, py::object col) {
    (void)self;
    return xls_cell(sheet, row, col);
}

// The xls book's sheets; the empty workbook of a missing file gives its own sheets.
py::object worksheets(py::object self) {
    py::object workbook = self.attr("workbook");
    if (!py::hasattr(workbook, "sheets") && py::hasattr(workbook, "worksheets"))
        return workbook.attr("worksheets");
    return workbook.attr("sheets")();
}

py::object get_sheet_by_name(py::object self, py::object wname) {
    for (py::handle sheet : self.attr("workbook").attr("_sheet_list"))
        if (compare(sheet.attr("name"), wname, Py_EQ)) return py::reinterpret_borrow<py::object>(sheet);
    return py::none();
}

py::object range_names(py::object self) {
    py::list names;
    for (py::handle nobj : self.attr("workbook").attr("name_obj_list")) names.append(nobj.attr("name"));
    return std::move(names);
}

py::object get_named_ranges(py::object self) { return self.attr("workbook").attr("name_obj_list"); }

py::object get_named_range(py::object self, py::object name) {
    py::object workbook = self.attr("workbook");
    for (py::handle nobj : workbook.attr("name_obj_list")) {
        py::object found = nobj.attr("name");
        if (compare(found, name, Py_EQ)) {
            py::object name_map = workbook.attr("name_map");
            py::object key = found.attr("lower")();
            return name_map[key];
        }
    }
    return py::none();
}

void save(py::object self) { (void)self; }

// The data block as the sheet's cells show it: the first cell holding a value,
// searched column by column, then rightwards along its row and down the column
// where that walk ended. xlrd gives every position of the extent a value (an empty
// one is ""), so on its sheets the block is the whole extent from A1.
py::object get_auto_data_range(py::object self, py::object worksheet) {
    py::object sheet = worksheet;
    if (PyLong_Check(worksheet.ptr())) sheet = self.attr("workbook").attr("sheet_by_index")(worksheet);
    py::object ncols_obj = sheet.attr("ncols");
    py::object nrows_obj = sheet.attr("nrows");
    if (!truth(ncols_obj * nrows_obj)) return py::str("");
    long long ncols = index_value(ncols_obj);
    long long nrows = index_value(nrows_obj);
    py::object offrow = self.attr("offrow");
    py::object offcol = self.attr("offcol");
    py::object cell = sheet.attr("cell");
    auto empty = [&](long long r, long long c) {
        py::object row = add(py::int_(r), offrow);
        py::object col = add(py::int_(c), offcol);
        return cell(row, col).attr("value").is_none();
    };
    long long i = 0, j = 0;
    bool found = false;
    for (j = 0; j < ncols && !found; ++j)
        for (i = 0; i < nrows; ++i)
            if (!empty(i, j)) {
                found = true;
                break;
            }
    if (found) {
        --j;  // the loop stepped past the column it stopped in
    } else {
        i = nrows - 1;
        j = ncols - 1;
    }
    py::object first = cell_str(py::int_(i), py::int_(j));
    long long ii = j;
    for (; ii < ncols; ++ii)
        if (empty(i, ii)) break;
    --ii;
    long long jj = i;
    for (; jj < nrows; ++jj)
        if (empty(jj, ii)) break;
    --jj;
    py::object last = cell_str(py::int_(jj), py::int_(ii));
    py::object name = sheet.attr("name");
    return py::make_tuple(name, py::str(first) + py::str(":") + py::str(last));
}

py::object get_data_ranges(py::object self, py::object worksheetindex) {
    return data_ranges(self, worksheetindex, [&] { return self.attr("workbook").attr("sheets")(); });
}

// Range resolution that gives a defined name's area as range indexes.
py::object get_worksheet_normalized_ranges(py::object self, py::object datarange) {
    if (!truth(datarange)) return py::none();
    py::object reference = datarange;
    if (contains(self.attr("range_names")(), reference))
        reference = self.attr("get_named_range")(reference)[py::int_(0)].attr("area2d")();
    py::object sheet, range;
    if (py::isinstance<py::tuple>(reference)) {
        py::tuple items = reference;
        if (items.size() == 0) throw py::index_error("tuple index out of range");
        sheet = items[0];
        range = items[py::slice(1, items.size(), 1)];
    } else if (is_string(reference) && contains(reference, py::str("!"))) {
        py::list pieces = reference.attr("split")("!");
        sheet = self.attr("get_sheet_by_name")(pieces[0]);
        range = pieces[1];
    } else {
        sheet = self.attr("workbook").attr("sheet_by_index")(0);
        range = reference;
    }
    if (py::isinstance<py::tuple>(range) && py::len(range) == 4) {
        auto bounds = unpack(range, 4);
        py::int_ one(1);
        py::object last_col = bounds[3] - one;
        py::object last_row = bounds[1] - one;
        range = py::make_tuple(py::make_tuple(bounds[2], bounds[0]), py::make_tuple(last_col, last_row));
    }
    return py::make_tuple(sheet, range);
}

py::object get_field_list(py::object self, py::object range, py::object full) {
    auto normalized = unpack(self.attr("get_worksheet_normalized_range")(range), 2);
    py::object sheet = normalized[0];
    py::object part = normalized[1];
    py::object indexes;
    if (is_string(part)) {
        indexes = mod_attr("get_range_indexes")(part);
    } else if (py::isinstance<py::tuple>(part)) {
        indexes = part;
    } else {
        pyutil::raise(PyExc_UnboundLocalError, "local variable 'indexes' referenced before assignment");
    }
    FieldRange block(indexes);
    py::list values;
    bool titles = true;
    for (py::handle j : block.columns()) {
        py::object cell_fn = sheet.attr("cell");
        py::object row = add(block.first_row, self.attr("offrow"));
        py::object col = add(j, self.attr("offcol"));
        py::object cell = cell_fn(row, col);
        if (titles) {
            py::object ctype = cell.attr("ctype");
            titles = compare(ctype, mod_attr("xlrd").attr("XL_CELL_TEXT"), Py_EQ);
        }
        values.append(cell.attr("value"));
    }
    return field_list(values, titles, block.rows, full);
}

}  // namespace

py::object xls_cell(py::handle sheet, py::handle row, py::handle col) {
    static Name name_cell{"cell"};
    PyObject* args[] = {sheet.ptr(), row.ptr(), col.ptr()};
    PyObject* cell = PyObject_VectorcallMethod(name_cell.get(), args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!cell) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cell);
}

PyObject* xls_getcell_function() { return getcell_function; }

void add_xls_members(pyutil::Members& members) {
    using pyutil::fast_method;
    py::handle no = Py_False;
    members.add("ExcelXP.__init__",
                backend_init("ExcelXP.__init__",
                             "__init__(self, filename, sheet=None, load=False, datafmt=None, arange='', "
                             "optimized_write=False, **kwargs)\n--\n\n", &init));
    members.add("ExcelXP._load", fast_method("ExcelXP._load", "_load(self)\n--\n\n", {"self"}, &load));
    members.add("ExcelXP.openNoFile",
                fast_method("ExcelXP.openNoFile", "openNoFile(self)\n--\n\n", {"self"}, &open_no_file));
    members.add("ExcelXP.getCell", getcell_method("ExcelXP.getCell", &get_cell, getcell_function));
    members.add("ExcelXP.get_auto_data_range",
                fast_method("ExcelXP.get_auto_data_range", "get_auto_data_range(self, worksheet)\n--\n\n",
                            {"self", "worksheet"}, &get_auto_data_range));
    members.add("ExcelXP.get_data_ranges",
                fast_method("ExcelXP.get_data_ranges", "get_data_ranges(self, worksheetindex=-1)\n--\n\n",
                            {"self", {"worksheetindex", -1}}, &get_data_ranges));
    members.add("ExcelXP.get_named_ranges",
                fast_method("ExcelXP.get_named_ranges", "get_named_ranges(self)\n--\n\n", {"self"},
                            &get_named_ranges));
    members.add("ExcelXP.range_names",
                fast_method("ExcelXP.range_names", "range_names(self)\n--\n\n", {"self"}, &range_names));
    members.add("ExcelXP.get_named_range",
                fast_method("ExcelXP.get_named_range", "get_named_range(self, name)\n--\n\n",
                            {"self", "name"}, &get_named_range));
    members.add("ExcelXP.get_sheet_by_name",
                fast_method("ExcelXP.get_sheet_by_name", "get_sheet_by_name(self, wname)\n--\n\n",
                            {"self", "wname"}, &get_sheet_by_name));
    members.add("ExcelXP.get_worksheet_normalized_ranges",
                fast_method("ExcelXP.get_worksheet_normalized_ranges",
                            "get_worksheet_normalized_ranges(self, datarange)\n--\n\n", {"self", "datarange"},
                            &get_worksheet_normalized_ranges));
    members.add("ExcelXP.get_field_list",
                fast_method("ExcelXP.get_field_list", "get_field_list(self, range, full=False)\n--\n\n",
                            {"self", "range", {"full", no}}, &get_field_list));
    members.add("ExcelXP.save", fast_method("ExcelXP.save", "save(self)\n--\n\n", {"self"}, &save));
    members.add("ExcelXP.worksheets", pyutil::fast_property("ExcelXP.worksheets", &worksheets));
}

}  // namespace excel
