// Excel, writing side: a write cursor (currow, curcol, startcol) over the current sheet,
// values written at it one by one, along a row or down a column, labelled vectors and
// two-dimensional arrays as blocks, new sheets, and saving.
#include "excel/backend.hpp"
#include "pyutil/fastcall.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace excel {

namespace {

// Attribute names, made once and interned: the writer looks them up on every call.
#define WRITER_NAME(id)                                     \
    PyObject* id##_name() {                                 \
        static PyObject* name = pyutil::interned(#id).ptr(); \
        return name;                                        \
    }
WRITER_NAME(currow)
WRITER_NAME(curcol)
WRITER_NAME(startcol)
WRITER_NAME(offrow)
WRITER_NAME(offcol)
WRITER_NAME(ismodified)
WRITER_NAME(worksheet)
WRITER_NAME(cell)
WRITER_NAME(value)
WRITER_NAME(row)
WRITER_NAME(column)
WRITER_NAME(newline)
WRITER_NAME(write_row)
WRITER_NAME(__len__)
WRITER_NAME(np)
WRITER_NAME(ndarray)
WRITER_NAME(string_types)
#undef WRITER_NAME

py::object get(py::handle obj, PyObject* name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

void set(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// A module-level name, read at call time as the module's functions read their globals.
py::object module_value(PyObject* name) {
    PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(module().ptr()), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return get(module(), name);  // not there: the module's own lookup reports it
}

using pyutil::add;
using pyutil::truth;
using pyutil::has_attr;

// `a + b` as the interpreter adds them.
py::object add(py::handle a, long long b) { return add(a, py::int_(b)); }

bool greater(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}


py::object slice(py::handle start, py::handle stop) {
    PyObject* s = PySlice_New(start.ptr(), stop.ptr(), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

bool is_instance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

long long as_long(py::handle h) {
    PyObject* i = PyNumber_Index(h.ptr());
    if (!i) throw py::error_already_set();
    long long v = PyLong_AsLongLong(i);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// `base + i` as Python adds them; a plain int base is added in C++.
py::object plus(py::handle base, long long i) {
    if (PyLong_CheckExact(base.ptr())) {
        int overflow = 0;
        long long b = PyLong_AsLongLongAndOverflow(base.ptr(), &overflow);
        if (!overflow && !(b == -1 && PyErr_Occurred()) && b <= LLONG_MAX - i) return py::int_(b + i);
        PyErr_Clear();
    }
    return add(base, i);
}

// Writes values into single library cells: `worksheet.cell(row=..., column=...)`, then
// the cell's `value`, the way the library creates a cell that is not there yet.
class CellWriter {
public:
    explicit CellWriter(py::handle worksheet) : worksheet_(py::reinterpret_borrow<py::object>(worksheet)) {}

    void put(py::handle row, py::handle column, py::handle value) {
        static py::object& kwnames =
            pyutil::keep(py::make_tuple(py::handle(row_name()), py::handle(column_name())));
        PyObject* args[] = {worksheet_.ptr(), row.ptr(), column.ptr()};
        PyObject* cell = PyObject_VectorcallMethod(cell_name(), args, 1, kwnames.ptr());
        if (!cell) throw py::error_already_set();
        int r = PyObject_SetAttr(cell, value_name(), value.ptr());
        Py_DECREF(cell);
        if (r < 0) throw py::error_already_set();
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
    py::object text = mod_attr("get_range_str")(sizerow, sizecol);
    py::object bounds = mod_attr("xl").attr("utils").attr("cell").attr("range_boundaries")(text);
    long long min_col = as_long(bounds[py::int_(0)]), min_row = as_long(bounds[py::int_(1)]);
    long long max_col = as_long(bounds[py::int_(2)]), max_row = as_long(bounds[py::int_(3)]);
    long long currow = as_long(get(self, currow_name())), curcol = as_long(get(self, curcol_name()));
    return {min_row + currow, min_col + curcol, max_row - min_row + 1, max_col - min_col + 1};
}

// The cursor moves down past a block: by its row count, and one more for a new line.
void move_below(py::handle self, py::handle sizerow, py::handle newline) {
    py::object currow = add(get(self, currow_name()), sizerow);
    if (truth(newline)) currow = add(currow, 1);
    set(self, currow_name(), currow);
}

// A new line goes down one row, back to the column where the line began.
void end_line(py::handle self) {
    set(self, currow_name(), add(get(self, currow_name()), 1));
    set(self, curcol_name(), get(self, startcol_name()));
}

// Labelled vectors: one row per (label, vector) pair, the label first.
void write_labelled(py::handle self, py::handle source, py::handle newline) {
    py::object first = source[py::int_(0)];
    py::object sizecol = add(first[py::int_(1)].attr("shape")[py::int_(0)], 1);
    py::int_ sizerow(py::len(source));
    Block block = cursor_block(self, sizerow, sizecol);
    CellWriter cells(get(self, worksheet_name()));

    long long k = 0;
    for (py::handle pair : source) {
        if (k >= block.rows) break;
        long long row = block.first_row + k;
        cells.put(row, block.first_col, pair[py::int_(0)]);
        py::iterator values = py::iter(pair[py::int_(1)]);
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
    py::tuple shape = py::tuple(source.attr("shape"));
    if (shape.size() < 2) {
        pyutil::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " +
                                            std::to_string(shape.size()) + ")");
    }
    if (shape.size() > 2) pyutil::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    py::object sizerow = shape[0], sizecol = shape[1];
    Block block = cursor_block(self, sizerow, sizecol);
    CellWriter cells(get(self, worksheet_name()));
    bool triangular = truth(triangle);

    long long k = 0;
    for (py::handle array_row : source) {
        if (k >= block.rows) break;
        long long row = block.first_row + k;
        // Row k of a triangle gets its first max(k - triangle + 2, 0) values.
        py::object limit;
        long long count = block.cols;
        if (triangular) {
            limit = add(py::int_(k) - py::reinterpret_borrow<py::object>(triangle), 2);
            if (greater(py::int_(0), limit)) limit = py::int_(0);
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
            if (limit) {
                int below = PyObject_RichCompareBool(py::int_(j).ptr(), limit.ptr(), Py_LT);
                if (below < 0) throw py::error_already_set();
                if (!below) break;
            }
            py::object value = next_value(values);
            if (!value) break;
            cells.put(row, block.first_col + j, value);
        }
        ++k;
    }
    move_below(self, sizerow, newline);
}

py::object write_row(py::handle self, py::handle source, py::handle newline);
PyCFunction own_write_row = nullptr;  // the C function of Excel.write_row

py::object write(py::handle self, py::handle source, py::handle row, py::handle col, py::handle newline,
                 py::handle triangle) {
    set(self, ismodified_name(), Py_True);
    if (!row.is_none()) set(self, currow_name(), row);
    if (!col.is_none()) {
        set(self, startcol_name(), col);
        set(self, curcol_name(), col);
    }
    // A line ended by this call returns to the column where the call began.
    set(self, startcol_name(), get(self, curcol_name()));

    // The module's names are read when a test needs them, as the tests come.
    auto ndarray = [] { return get(module_value(np_name()), ndarray_name()); };
    auto string_types = [] { return module_value(string_types_name()); };

    bool labelled = false;
    if (PyList_Check(source.ptr()) && py::len(source) > 1) {
        py::object first = source[py::int_(0)];
        if (PyTuple_Check(first.ptr())) {
            py::object label = first[py::int_(0)];
            if (is_instance(label, string_types())) {
                py::object vector = first[py::int_(1)];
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
    if (!is_instance(source, string_types()) && has_attr(source, __len___name())) {
        // Through the instance, so that a subclass's write_row is the one used.
        py::object method = get(self, write_row_name());
        if (PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == self.ptr()) {
            PyObject* fn = PyMethod_GET_FUNCTION(method.ptr());
            if (PyCFunction_Check(fn) && PyCFunction_GET_FUNCTION(fn) == own_write_row)
                return write_row(self, source, newline);
        }
        static py::object& kwnames = pyutil::keep(py::make_tuple(py::handle(newline_name())));
        PyObject* args[] = {source.ptr(), newline.ptr()};
        PyObject* r = PyObject_Vectorcall(method.ptr(), args, 1, kwnames.ptr());
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }

    py::object worksheet = get(self, worksheet_name());
    py::object currow = get(self, currow_name());
    py::object cell_row = add(currow, get(self, offrow_name()));
    py::object curcol = get(self, curcol_name());
    py::object cell_col = add(curcol, get(self, offcol_name()));
    CellWriter(worksheet).put(cell_row, cell_col, source);
    if (truth(newline)) end_line(self);
    return py::none();
}

// The items of `source` from the cursor cell on, along its row or down its column;
// gives their count. The cursor itself is moved by the caller.
long long write_line(py::handle self, py::handle source, bool along_row) {
    set(self, ismodified_name(), Py_True);
    long long n = static_cast<long long>(py::len(source));
    if (n > 0) {
        py::object item = source[py::int_(0)];
        CellWriter cells(get(self, worksheet_name()));
        py::object currow = get(self, currow_name());
        py::object row = add(currow, get(self, offrow_name()));
        py::object curcol = get(self, curcol_name());
        py::object col = add(curcol, get(self, offcol_name()));
        for (long long i = 0; i < n; ++i) {
            if (i > 0) item = source[py::int_(i)];
            if (along_row)
                cells.put(row, plus(col, i), item);
            else
                cells.put(plus(row, i), col, item);
        }
    }
    return n;
}

py::object write_row(py::handle self, py::handle source, py::handle newline) {
    long long n = write_line(self, source, true);
    if (truth(newline))
        end_line(self);
    else
        set(self, curcol_name(), add(get(self, curcol_name()), n));
    return py::none();
}

py::object write_col(py::handle self, py::handle source) {
    long long n = write_line(self, source, false);
    set(self, currow_name(), add(get(self, currow_name()), n));
    return py::none();
}

py::object add_worksheet(py::object self, py::object wsname) {
    // Sheet titles are limited to 31 characters: keep both ends of a longer one.
    if (truth(wsname) && py::len(wsname) >= 32) {
        py::object head = wsname[slice(Py_None, py::int_(14))];
        py::object tail = wsname[slice(py::int_(-14), Py_None)];
        wsname = add(add(head, py::str("...")), tail);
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

// Makes a rename in `dir` durable; a folder that cannot be opened or synced (some file
// systems refuse) is left as it is: the workbook itself is already on disk.
void sync_folder(py::handle os, py::handle dir) {
    try {
        py::object fd = os.attr("open")(dir, os.attr("O_RDONLY"));
        try {
            os.attr("fsync")(fd);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) {
                os.attr("close")(fd);
                throw;
            }
        }
        os.attr("close")(fd);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

// Saving writes a temporary file beside the target and renames it over the target, so
// a save that fails halfway leaves the previous file as it was and no partial file.
// Where that cannot be done the workbook is written to the target directly.
void save_replacing(py::object workbook, py::object target) {
    py::object os = mod_attr("os");
    py::object ospath = os.attr("path");
    py::object path = ospath.attr("realpath")(os.attr("fsdecode")(target));  // write through a link

    py::object mode = py::none();
    py::object info = py::none();
    try {
        info = os.attr("stat")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    if (!info.is_none()) {
        py::object stat = py::module_::import("stat");
        // A file shared through other links or owned by someone else keeps its identity
        // only when written in place.
        bool in_place = !truth(stat.attr("S_ISREG")(info.attr("st_mode"))) ||
                        as_long(info.attr("st_nlink")) > 1 ||
                        as_long(info.attr("st_uid")) != as_long(os.attr("geteuid")());
        if (in_place) {
            workbook.attr("save")(target);
            return;
        }
        mode = stat.attr("S_IMODE")(info.attr("st_mode"));
    }

    py::object dir = ospath.attr("dirname")(path);
    py::object base = ospath.attr("basename")(path);
    py::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
    py::object temp = py::none();
    py::object fd = py::none();
    for (int attempt = 0; attempt < 100 && temp.is_none(); ++attempt) {
        py::object suffix = os.attr("urandom")(6).attr("hex")();
        py::object name = py::str(".{}.{}.tmp").format(base, suffix);
        py::object candidate = ospath.attr("join")(dir, name);
        try {
            // Mode 0o666 lets the umask decide, as for any new file.
            fd = os.attr("open")(candidate, flags, 0666);
            temp = candidate;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError)) continue;
            if (!e.matches(PyExc_OSError)) throw;
            break;  // no temporary file here (a folder without write access, for one)
        }
    }
    if (temp.is_none()) {
        workbook.attr("save")(target);
        return;
    }
    try {
        // The workbook goes through the descriptor made above, never through the name
        // again, which someone else could have replaced (by a link, for one) meanwhile;
        // it is on disk before it takes the target's name.
        py::object file;
        try {
            file = os.attr("fdopen")(fd, "wb");
        } catch (py::error_already_set&) {
            os.attr("close")(fd);
            throw;
        }
        try {
            if (!mode.is_none()) os.attr("fchmod")(fd, mode);
            workbook.attr("save")(file);
            file.attr("flush")();
            os.attr("fsync")(fd);
        } catch (py::error_already_set& e) {
            release_failed_io(e);  // the library's half-written archive on this file
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        os.attr("replace")(temp, path);
    } catch (py::error_already_set&) {
        // The save's own error goes on; a temporary file that cannot be removed stays.
        try {
            os.attr("remove")(temp);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    sync_folder(os, dir);
}

py::object save(py::object self, py::object filename) {
    if (truth(filename)) self.attr("filename") = filename;
    py::object target = self.attr("filename");
    if (!truth(target)) pyutil::raise(PyExc_OSError, "incorrect filename");
    py::object workbook = self.attr("workbook");
    py::object os = mod_attr("os");
    py::object path_types = py::make_tuple(py::type::of(py::str()), py::type::of(py::bytes()), os.attr("PathLike"));
    if (is_instance(target, path_types))
        save_replacing(workbook, target);
    else
        workbook.attr("save")(target);  // a stream: the library writes into it
    return py::none();
}

}  // namespace

void add_xlsx_writer_members(pyutil::Members& members) {
    using pyutil::fast_method;
    py::handle none = Py_None, no = Py_False;
    members.add("Excel.add_worksheet", fast_method("Excel.add_worksheet", "add_worksheet(self, wsname)\n--\n\n",
                                                   {"self", "wsname"}, &add_worksheet));
    members.add("Excel.save", fast_method("Excel.save", "save(self, filename=None)\n--\n\n",
                                          {"self", {"filename", none}}, &save));
    members.add("Excel.write",
                fast_method("Excel.write", "write(self, source, row=None, col=None, newline=False, triangle=0)\n--\n\n",
                            {"self", "source", {"row", none}, {"col", none}, {"newline", no}, {"triangle", 0}},
                            [](const py::handle* a) { return write(a[0], a[1], a[2], a[3], a[4], a[5]); }));
    members.add("Excel.write_row",
                fast_method("Excel.write_row", "write_row(self, source, newline=False)\n--\n\n",
                            {"self", "source", {"newline", no}},
                            [](const py::handle* a) { return write_row(a[0], a[1], a[2]); }, &own_write_row));
    members.add("Excel.write_col",
                fast_method("Excel.write_col", "write_col(self, source)\n--\n\n", {"self", "source"},
                            [](const py::handle* a) { return write_col(a[0], a[1]); }));
}

}  // namespace excel
