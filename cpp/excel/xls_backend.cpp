// ExcelXP: legacy xls workbooks through xlrd, read only. A missing file starts an
// empty openpyxl workbook instead, on which the xls lookups fail.
#include "excel/backend.hpp"

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// Set by define_xls and handed out by xls_getcell_method. It is a null handle until then, and as a
// py::handle it owns no reference.
py::handle getcell_method;

// Expects zero-based positions without offrow or offcol added, as get_auto_data_range passes them.
py::object cell_str(py::handle row, py::handle col) { return global("get_cell_str")(row, col, true); }

// sheet and kwargs are accepted but have no effect. When the file exists and load is false, no
// workbook is opened here, so _load has to be called before any lookup.
void init(py::object self, py::object filename, py::object sheet, py::object load, py::object datafmt,
          py::object arange, py::object optimized_write, py::kwargs kwargs) {
    (void)sheet;
    (void)kwargs;
    // The base constructor has to run first: the assignments below then replace whatever it set
    // for the same attributes.
    global("ExcelMS").attr("__init__")(self, filename, "arange"_a = arange, "datafmt"_a = datafmt);
    // the path is used as given, never expanded
    self.attr("filename") = filename;
    self.attr("currow") = 0;
    self.attr("startcol") = 0;
    self.attr("curcol") = 0;
    self.attr("optimized_write") = optimized_write;
    // Existence is tested before load, so a missing file goes to openNoFile even when load is
    // false.
    if (!truth(global("os").attr("path").attr("exists")(filename))) {
        self.attr("openNoFile")();
    } else if (truth(load)) {
        self.attr("_load")();
    }
}

// Needs filename to be set. If opening raises, workbook and defaultWorkSheet keep their earlier
// state, because both are assigned afterwards.
void load(py::object self) {
    py::object open_workbook = global("xlrd").attr("open_workbook");
    py::tuple args = py::make_tuple(self.attr("filename"));
    self.attr("workbook") = load_releasing(open_workbook, args, py::dict());
    self.attr("defaultWorkSheet") = false;
}

// Row and col are passed on unchanged, so a caller that counts from a range must add offrow and
// offcol itself.
py::object get_cell(py::object, py::object sheet, py::object row, py::object col) { return xls_cell(sheet, row, col); }

// The xls book's sheets; the empty workbook of a missing file gives its own sheets.
py::object worksheets(py::object self) {
    py::object workbook = self.attr("workbook");
    if (!pyutil::has_attr(workbook, "sheets") && pyutil::has_attr(workbook, "worksheets"))
        return workbook.attr("worksheets");
    return workbook.attr("sheets")();
}

// Scans for an exact, case-sensitive match and gives None when there is none, so callers have to
// check the result. The borrow takes a new reference for the returned sheet.
py::object get_sheet_by_name(py::object self, py::object wname) {
    for (py::handle sheet : self.attr("workbook").attr("_sheet_list"))
        if (pyutil::equals(sheet.attr("name"), wname)) return py::reinterpret_borrow<py::object>(sheet);
    return py::none();
}

// Gives one entry per Name object, so a name defined in several scopes appears several times.
// Unlike Excel.range_names, it filters nothing out.
py::object range_names(py::object self) {
    py::list names;
    for (py::handle nobj : self.attr("workbook").attr("name_obj_list")) names.append(nobj.attr("name"));
    return std::move(names);
}

py::object get_named_ranges(py::object self) { return self.attr("workbook").attr("name_obj_list"); }

// The match is on the exact spelling, but the result comes from name_map, which xlrd keys by
// lower-case name with a list of Name objects as value. Asking for "Rate" needs a Name spelled
// "Rate", then returns the list under "rate". Callers therefore take an item of the result, as
// get_worksheet_normalized_ranges does.
py::object get_named_range(py::object self, py::object name) {
    py::object workbook = self.attr("workbook");
    for (py::handle nobj : workbook.attr("name_obj_list")) {
        py::object found = nobj.attr("name");
        if (pyutil::equals(found, name)) {
            py::object name_map = workbook.attr("name_map");
            py::object key = found.attr("lower")();
            return pyutil::item(name_map, key);
        }
    }
    return py::none();
}

// Succeeds without writing anything, so the file stays as it was.
void save(py::object self) { (void)self; }

// The data block as the sheet's cells show it: the first cell holding a value,
// searched column by column, then rightwards along its row and down the column
// where that walk ended. xlrd gives every position of the extent a value (an empty
// one is ""), so on its sheets the block is the whole extent from A1.
py::object get_auto_data_range(py::object self, py::object worksheet) {
    py::object sheet = worksheet;
    // An integer is taken as a sheet index; anything else is used as the sheet itself.
    if (PyLong_Check(worksheet.ptr())) sheet = self.attr("workbook").attr("sheet_by_index")(worksheet);
    py::object ncols_obj = sheet.attr("ncols");
    py::object nrows_obj = sheet.attr("nrows");
    // An extent without rows or columns gives an empty string instead of a pair, so callers must
    // expect both kinds of result.
    if (!truth(ncols_obj * nrows_obj)) return py::str("");
    long long ncols = pyutil::index_value(ncols_obj);
    long long nrows = pyutil::index_value(nrows_obj);
    py::object offrow = self.attr("offrow");
    py::object offcol = self.attr("offcol");
    py::object cell = sheet.attr("cell");
    // Takes zero-based block positions and adds the offsets just for the read. Only None counts as
    // empty; "" does not.
    auto empty = [&](long long r, long long c) {
        py::object row = pyutil::add(py::int_(r), offrow);
        py::object col = pyutil::add(py::int_(c), offcol);
        return cell(row, col).attr("value").is_none();
    };
    long long i = 0, j = 0;
    bool found = false;
    // The inner break keeps i, but ++j still runs before found is tested. With the first value at
    // row 2, column 1, the loops end with i = 2 and j = 2, and the decrement below restores j = 1.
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
    // ii stops at the first empty column or at ncols, so stepping back gives the last filled
    // column.
    long long ii = j;
    for (; ii < ncols; ++ii)
        if (empty(i, ii)) break;
    --ii;
    // This walk goes down column ii, not the first column, so the right edge decides the last row.
    // For a filled extent of 3 rows and 4 columns, ii ends at 3 and jj at 2.
    long long jj = i;
    for (; jj < nrows; ++jj)
        if (empty(jj, ii)) break;
    --jj;
    py::object last = cell_str(py::int_(jj), py::int_(ii));
    py::object name = sheet.attr("name");
    return py::make_tuple(name, pyutil::percent("%s:%s", py::make_tuple(first, last)));
}

py::object get_data_ranges(py::object self, py::object worksheetindex) {
    // Passed as a callable, so the sheets are fetched only when data_ranges asks for them.
    return data_ranges(self, worksheetindex, [&] { return self.attr("workbook").attr("sheets")(); });
}

// Range resolution that gives a defined name's area as range indexes.
py::object get_worksheet_normalized_ranges(py::object self, py::object datarange) {
    if (!truth(datarange)) return py::none();
    py::object reference = datarange;
    // A defined name resolves through its first Name object. xlrd's area2d gives the sheet, then
    // low and high row, then low and high column, with the high bounds exclusive; the tuple branch
    // below splits that.
    if (pyutil::contains(self.attr("range_names")(), reference))
        reference = pyutil::item(self.attr("get_named_range")(reference), 0).attr("area2d")();
    py::object sheet, range;
    if (py::isinstance<py::tuple>(reference)) {
        py::tuple items = reference;
        if (items.size() == 0) throw py::index_error("tuple index out of range");
        sheet = items[0];
        range = items[py::slice(1, items.size(), 1)];
    } else if (pyutil::is_instance(reference, global("string_types")) && pyutil::contains(reference, py::str("!"))) {
        py::object pieces = reference.attr("split")("!");
        // An unknown sheet name does not raise here: the result then carries None as its sheet.
        sheet = self.attr("get_sheet_by_name")(pyutil::item(pieces, 0));
        range = pyutil::item(pieces, 1);
    } else {
        // A range without a sheet refers to the first sheet of the book.
        sheet = self.attr("workbook").attr("sheet_by_index")(0);
        range = reference;
    }
    // Turns exclusive row and column bounds into inclusive (column, row) corners. B3:C5 arrives as
    // (2, 5, 1, 3) and becomes ((1, 2), (2, 4)). Text and tuples of other lengths pass through
    // unchanged.
    if (py::isinstance<py::tuple>(range) && py::len(range) == 4) {
        auto bounds = pyutil::unpack(range, 4);
        py::int_ one(1);
        py::object last_col = pyutil::sub(bounds[3], one);
        py::object last_row = pyutil::sub(bounds[1], one);
        range = py::make_tuple(py::make_tuple(bounds[2], bounds[0]), py::make_tuple(last_col, last_row));
    }
    return py::make_tuple(sheet, range);
}

// Reads only the first row of the range, one cell per column, and leaves the choice of names to
// field_list.
py::object get_field_list(py::object self, py::object range, py::object full) {
    auto normalized = pyutil::unpack(self.attr("get_worksheet_normalized_range")(range), 2);
    py::object sheet = normalized[0];
    py::object part = normalized[1];
    py::object indexes;
    if (pyutil::is_instance(part, global("string_types"))) {
        indexes = global("get_range_indexes")(part);
    } else if (py::isinstance<py::tuple>(part)) {
        indexes = part;
    } else {
        // Anything but text or a tuple, such as None, ends with the error Python gives for a local
        // that was never assigned.
        pyutil::raise(PyExc_UnboundLocalError, "local variable 'indexes' referenced before assignment");
    }
    FieldRange block(indexes);
    py::list values;
    bool titles = true;
    for (py::handle j : block.columns()) {
        py::object cell_fn = sheet.attr("cell");
        py::object row = pyutil::add(block.first_row, self.attr("offrow"));
        py::object col = pyutil::add(j, self.attr("offcol"));
        py::object cell = cell_fn(row, col);
        // One cell that is not text settles it: for "Name", 3, "City" titles turns false at the 3
        // and stays false, while all three values are still collected.
        if (titles) {
            py::object ctype = cell.attr("ctype");
            titles = pyutil::equals(ctype, global("xlrd").attr("XL_CELL_TEXT"));
        }
        values.append(cell.attr("value"));
    }
    return field_list(values, titles, block.rows, full);
}

}  // namespace

py::handle xls_getcell_method() { return getcell_method; }

// Must run before xls_getcell_method is of use. The strings here are the method and parameter
// names and the defaults that Python callers see, so changing one changes their interface.
void define_xls(pyutil::Definitions& defs) {
    py::handle no = Py_False;
    defs.method("ExcelXP.__init__", backend_init_params(), &init);
    defs.method("ExcelXP._load", {"self"}, &load);
    defs.method("ExcelXP.openNoFile", {"self"}, &open_no_file);
    getcell_method = defs.method("ExcelXP.getCell", {"self", "sheet", "row", "col"}, &get_cell);
    defs.method("ExcelXP.get_auto_data_range", {"self", "worksheet"}, &get_auto_data_range);
    defs.method("ExcelXP.get_data_ranges", {"self", {"worksheetindex", -1}}, &get_data_ranges);
    defs.method("ExcelXP.get_named_ranges", {"self"}, &get_named_ranges);
    defs.method("ExcelXP.range_names", {"self"}, &range_names);
    defs.method("ExcelXP.get_named_range", {"self", "name"}, &get_named_range);
    defs.method("ExcelXP.get_sheet_by_name", {"self", "wname"}, &get_sheet_by_name);
    defs.method("ExcelXP.get_worksheet_normalized_ranges", {"self", "datarange"}, &get_worksheet_normalized_ranges);
    defs.method("ExcelXP.get_field_list", {"self", "range", {"full", no}}, &get_field_list);
    defs.method("ExcelXP.save", {"self"}, &save);
    defs.property("ExcelXP.worksheets", &worksheets);
}

}  // namespace excel
