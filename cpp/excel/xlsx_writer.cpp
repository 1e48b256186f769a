// Excel, writing side: a write cursor (currow, curcol, startcol) over the current sheet,
// values written at it one by one, along a row or down a column, labelled vectors and
// two-dimensional arrays as blocks, and new sheets. Saving is in save.cpp.
#include "excel/libraries.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::truth;

// Attribute names the writer looks up on every call, and the keyword names of its calls,
// made when the module loads (define_xlsx_writer).
struct Names {
    py::handle currow = pyutil::interned("currow"), curcol = pyutil::interned("curcol"),
               startcol = pyutil::interned("startcol"), offrow = pyutil::interned("offrow"),
               offcol = pyutil::interned("offcol"), ismodified = pyutil::interned("ismodified"),
               worksheet = pyutil::interned("worksheet"), cell = pyutil::interned("cell"),
               value = pyutil::interned("value"), row = pyutil::interned("row"), column = pyutil::interned("column"),
               newline = pyutil::interned("newline"), write_row = pyutil::interned("write_row"),
               len = pyutil::interned("__len__"), np = pyutil::interned("np"), ndarray = pyutil::interned("ndarray"),
               string_types = pyutil::interned("string_types");
    py::handle row_column = py::make_tuple(row, column).release(), newline_only = py::make_tuple(newline).release();
};
const Names& names() { return pyutil::kept<Names>(); }

using pyutil::add;

// Writes values into single library cells: `worksheet.cell(row=..., column=...)`, then
// the cell's `value`, the way the library creates a cell that is not there yet.
class CellWriter {
public:
    explicit CellWriter(py::handle worksheet) : worksheet_(py::reinterpret_borrow<py::object>(worksheet)) {}

    void put(py::handle row, py::handle column, py::handle value) {
        PyObject* args[] = {worksheet_.ptr(), row.ptr(), column.ptr()};
        py::object cell =
            pyutil::steal(PyObject_VectorcallMethod(names().cell.ptr(), args, 1, names().row_column.ptr()));
        cell.attr(names().value) = value;
    }
    void put(long long row, long long column, py::handle value) {
        put(py::int_(row), py::int_(column), value);
    }

private:
    py::object worksheet_;
};

// The iterator's next item, or a null object at its end.
py::object next_value(const py::iterator& values) {
    PyObject* v = PyIter_Next(values.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// A block of cells in spreadsheet numbering (1-based), shifted from A1 by the cursor:
// its first cell is the cursor cell.
struct Block {
    long long first_row, first_col, rows, cols;
};

// The block that the range text `get_range_str(sizerow, sizecol)` spans, moved down by
// `currow` rows and right by `curcol` columns.
Block cursor_block(py::handle self, py::handle sizerow, py::handle sizecol) {
    py::object text = global("get_range_str")(sizerow, sizecol);
    auto bounds = pyutil::unpack(openpyxl::range_boundaries(text), 4);
    long long min_col = pyutil::index_value(bounds[0]), min_row = pyutil::index_value(bounds[1]);
    long long max_col = pyutil::index_value(bounds[2]), max_row = pyutil::index_value(bounds[3]);
    long long currow = pyutil::index_value(self.attr(names().currow));
    long long curcol = pyutil::index_value(self.attr(names().curcol));
    return {min_row + currow, min_col + curcol, max_row - min_row + 1, max_col - min_col + 1};
}

// The cursor moves down past a block: by its row count, and one more for a new line.
void move_below(py::handle self, py::handle sizerow, py::handle newline) {
    py::object currow = pyutil::add(self.attr(names().currow), sizerow);
    if (truth(newline)) currow = add(currow, 1);
    self.attr(names().currow) = currow;
}

// A new line goes down one row, back to the column where the line began.
void end_line(py::handle self) {
    self.attr(names().currow) = add(self.attr(names().currow), 1);
    self.attr(names().curcol) = self.attr(names().startcol);
}

// Labelled vectors: one row per (label, vector) pair, the label first.
void write_labelled(py::handle self, py::handle source, py::handle newline) {
    py::object first = pyutil::item(source, 0);
    py::object sizecol = add(pyutil::item(pyutil::item(first, 1).attr("shape"), 0), 1);
    py::int_ sizerow(py::len(source));
    Block block = cursor_block(self, sizerow, sizecol);
    CellWriter cells(self.attr(names().worksheet));

    long long k = 0;
    for (py::handle pair : source) {
        if (k >= block.rows) break;
        long long row = block.first_row + k;
        cells.put(row, block.first_col, pyutil::item(pair, 0));
        py::iterator values = py::iter(pyutil::item(pair, 1));
        // A row has room for the first vector's length plus one values.
        for (long long j = 1; j < block.cols; ++j) {
            py::object value = next_value(values);
            if (!value) break;
            cells.put(row, block.first_col + j, value);
        }
        ++k;
    }
    move_below(self, sizerow, newline);
}

// A two-dimensional array, whole or as its lower triangle.
void write_array(py::handle self, py::handle source, py::handle newline, py::handle triangle) {
    auto shape = pyutil::unpack(source.attr("shape"), 2);
    py::object sizerow = shape[0], sizecol = shape[1];
    Block block = cursor_block(self, sizerow, sizecol);
    CellWriter cells(self.attr(names().worksheet));
    bool triangular = truth(triangle);

    long long k = 0;
    for (py::handle array_row : source) {
        if (k >= block.rows) break;
        long long row = block.first_row + k;
        // Row k of a triangle gets its first max(k - triangle + 2, 0) values.
        py::object limit;
        long long count = block.cols;
        if (triangular) {
            limit = add(pyutil::sub(py::int_(k), triangle), 2);
            if (pyutil::compare(py::int_(0), limit, Py_GT)) limit = py::int_(0);
            if (PyLong_Check(limit.ptr())) {
                int overflow = 0;
                long long n = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
                if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (!overflow) count = std::min(count, n);  // overflow: more than the row holds
                limit = py::object();
            }
        }
        py::iterator values = py::iter(array_row);
        for (long long j = 0; j < count; ++j) {
            if (limit && !pyutil::compare(py::int_(j), limit, Py_LT)) break;
            py::object value = next_value(values);
            if (!value) break;
            cells.put(row, block.first_col + j, value);
        }
        ++k;
    }
    move_below(self, sizerow, newline);
}

py::object write_row(py::handle self, py::handle source, py::handle newline);
py::handle own_write_row;  // the method Excel.write_row

py::object write(py::handle self, py::handle source, py::handle row, py::handle col, py::handle newline,
                 py::handle triangle) {
    const Names& n = names();
    self.attr(n.ismodified) = py::bool_(true);
    if (!row.is_none()) self.attr(n.currow) = row;
    if (!col.is_none()) {
        self.attr(n.startcol) = col;
        self.attr(n.curcol) = col;
    }
    // A line ended by this call returns to the column where the call began.
    self.attr(n.startcol) = self.attr(n.curcol);

    // The module's names are read when a test needs them, as the tests come.
    auto ndarray = [&n] { return global(n.np).attr(n.ndarray); };
    auto string_types = [&n] { return global(n.string_types); };
    using pyutil::is_instance;

    bool labelled = false;
    if (PyList_Check(source.ptr()) && py::len(source) > 1) {
        py::object first = pyutil::item(source, 0);
        if (PyTuple_Check(first.ptr())) {
            py::object label = pyutil::item(first, 0);
            if (is_instance(label, string_types())) {
                py::object vector = pyutil::item(first, 1);
                labelled = is_instance(vector, ndarray());
            }
        }
    }
    if (labelled) {
        write_labelled(self, source, newline);
        return py::none();
    }
    if (is_instance(source, ndarray())) {
        write_array(self, source, newline, triangle);
        return py::none();
    }
    if (!is_instance(source, string_types()) && pyutil::has_attr(source, n.len)) {
        // Through the instance, so that a subclass's write_row is the one used.
        py::object method = self.attr(n.write_row);
        if (pyutil::is_bound(method, self, own_write_row)) return write_row(self, source, newline);
        PyObject* args[] = {source.ptr(), newline.ptr()};
        return pyutil::steal(PyObject_Vectorcall(method.ptr(), args, 1, n.newline_only.ptr()));
    }

    py::object worksheet = self.attr(n.worksheet);
    py::object currow = self.attr(n.currow);
    py::object cell_row = pyutil::add(currow, self.attr(n.offrow));
    py::object curcol = self.attr(n.curcol);
    py::object cell_col = pyutil::add(curcol, self.attr(n.offcol));
    CellWriter(worksheet).put(cell_row, cell_col, source);
    if (truth(newline)) end_line(self);
    return py::none();
}

// The items of `source` from the cursor cell on, along its row or down its column;
// gives their count. The cursor itself is moved by the caller.
long long write_line(py::handle self, py::handle source, bool along_row) {
    self.attr(names().ismodified) = py::bool_(true);
    long long n = static_cast<long long>(py::len(source));
    if (n > 0) {
        py::object item = pyutil::item(source, 0);
        CellWriter cells(self.attr(names().worksheet));
        py::object currow = self.attr(names().currow);
        py::object row = pyutil::add(currow, self.attr(names().offrow));
        py::object curcol = self.attr(names().curcol);
        py::object col = pyutil::add(curcol, self.attr(names().offcol));
        for (long long i = 0; i < n; ++i) {
            if (i > 0) item = pyutil::item(source, static_cast<Py_ssize_t>(i));
            if (along_row)
                cells.put(row, add(col, i), item);
            else
                cells.put(add(row, i), col, item);
        }
    }
    return n;
}

py::object write_row(py::handle self, py::handle source, py::handle newline) {
    long long n = write_line(self, source, true);
    if (truth(newline))
        end_line(self);
    else
        self.attr(names().curcol) = add(self.attr(names().curcol), n);
    return py::none();
}

py::object write_col(py::handle self, py::handle source) {
    long long n = write_line(self, source, false);
    self.attr(names().currow) = add(self.attr(names().currow), n);
    return py::none();
}

py::object add_worksheet(py::object self, py::object wsname) {
    // Sheet titles are limited to 31 characters: keep both ends of a longer one.
    if (truth(wsname) && py::len(wsname) >= 32) {
        py::object head = pyutil::item(wsname, pyutil::slice(py::none(), py::int_(14)));
        py::object tail = pyutil::item(wsname, pyutil::slice(py::int_(-14), py::none()));
        wsname = pyutil::add(pyutil::add(head, py::str("...")), tail);
    }
    if (truth(self.attr("defaultWorkSheet"))) {
        // A new workbook's first sheet is taken over instead of staying empty.
        self.attr("worksheet").attr("title") = wsname;
        self.attr("defaultWorkSheet") = false;
    } else {
        self.attr("worksheet") = self.attr("workbook").attr("create_sheet")(py::arg("title") = wsname);
    }
    self.attr("currow") = 0;
    self.attr("startcol") = 0;
    self.attr("curcol") = 0;
    self.attr("ismodified") = true;
    return self.attr("worksheet");
}

}  // namespace

void define_xlsx_writer(pyutil::Definitions& defs) {
    pyutil::make_kept<Names>();
    py::handle none = Py_None, no = Py_False;
    defs.method("Excel.add_worksheet", {"self", "wsname"}, &add_worksheet);
    defs.method("Excel.write", {"self", "source", {"row", none}, {"col", none}, {"newline", no}, {"triangle", 0}},
                &write);
    own_write_row = defs.method("Excel.write_row", {"self", "source", {"newline", no}}, &write_row);
    defs.method("Excel.write_col", {"self", "source"}, &write_col);
}

}  // namespace excel
