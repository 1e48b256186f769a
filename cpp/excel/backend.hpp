// What the workbook back-ends and the row generator share: Python-style unpacking,
// truth and comparison through the interpreter, and the xlsx cell read that adds
// nothing to the sheet.
#pragma once

#include "excel/excel.hpp"
#include "pyutil/fastcall.hpp"

#include <string>
#include <vector>

namespace excel {

using pyutil::add;
using pyutil::contains;
using pyutil::truth;
using pyutil::unpack;

// An interned attribute name, made once: the per-cell paths look names up by these
// instead of building a new text for every lookup.
struct Name {
    const char* text;
    PyObject* obj = nullptr;
    PyObject* get() {
        if (!obj) {
            obj = PyUnicode_InternFromString(text);
            if (!obj) throw py::error_already_set();
        }
        return obj;
    }
};

inline py::object getattr_fast(py::handle obj, Name& name) {
    PyObject* r = PyObject_GetAttr(obj.ptr(), name.get());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

inline bool compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return truth(py::reinterpret_steal<py::object>(r));
}

inline bool is_string(py::handle obj) {
    return py::isinstance(obj, mod_attr("string_types"));
}

// The whole number that `range()` would take, as the interpreter converts it.
inline long long index_value(py::handle obj) {
    PyObject* idx = PyNumber_Index(obj.ptr());
    if (!idx) throw py::error_already_set();
    long long v = PyLong_AsLongLong(idx);
    Py_DECREF(idx);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// `range(first, last + 1)` of the interpreter, for loops over rows and columns.
inline py::object inclusive_range(py::handle first, py::handle last) {
    return py::module_::import("builtins").attr("range")(first, add(last, py::int_(1)));
}

inline py::object item(py::handle obj, Py_ssize_t i) {
    PyObject* index = PyLong_FromSsize_t(i);
    if (!index) throw py::error_already_set();
    PyObject* r = PyObject_GetItem(obj.ptr(), index);
    Py_DECREF(index);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The range indexes ((first column, first row), (last column, last row)) of a field
// list, read by item access when they are needed: the row count first, then the
// columns. Items beyond the two corners, and beyond a corner's two numbers, are not read.
struct FieldRange {
    py::object indexes, first_row, rows;
    explicit FieldRange(py::object idx) : indexes(std::move(idx)) {
        py::object last_row = item(item(indexes, 1), 1);
        first_row = item(item(indexes, 0), 1);
        rows = add(last_row - first_row, py::int_(1));
    }
    // the column numbers, first to last inclusive
    py::object columns() const {
        py::object first_col = item(item(indexes, 0), 0);
        py::object last_col = item(item(indexes, 1), 0);
        return inclusive_range(first_col, last_col);
    }
};

// What get_field_list gives once the first row's values are read: those values as the
// field names when every one is a text, else "field_0", "field_1", ...; with `full`,
// the names, whether they are titles (1 or 0) and the block's row count.
inline py::object field_list(py::list values, bool titles, py::handle rows, py::handle full) {
    py::list names;
    if (titles) {
        names = values;
    } else {
        for (size_t i = 0; i < values.size(); ++i) names.append(py::str("field_" + std::to_string(i)));
    }
    if (truth(full)) return py::make_tuple(names, titles ? 1 : 0, rows);
    return std::move(names);
}

// get_data_ranges of both back-ends: the block of sheet `worksheetindex` when it is 0 or
// more, else the list of every sheet's block (`sheets()` gives the sheets), each through
// the instance's get_auto_data_range.
template <typename Sheets>
py::object data_ranges(py::handle self, py::handle worksheetindex, Sheets&& sheets) {
    if (compare(worksheetindex, py::int_(0), Py_GE)) return self.attr("get_auto_data_range")(worksheetindex);
    py::list ranges;
    py::object all = sheets();
    for (py::handle sheet : all) ranges.append(self.attr("get_auto_data_range")(sheet));
    return std::move(ranges);
}

// The getCell method "Class.getCell" of a back-end; its function is kept in `made` so
// that the row generator can tell it from an override.
inline py::object getcell_method(const char* qualified_name,
                                 py::object (*get_cell)(py::object, py::object, py::object, py::object),
                                 PyObject*& made) {
    py::object method = pyutil::fast_method(qualified_name, "getCell(self, sheet, row, col)\n--\n\n",
                                            {"self", "sheet", "row", "col"}, get_cell);
    made = PyInstanceMethod_GET_FUNCTION(method.ptr());
    Py_INCREF(made);  // kept for the life of the process
    return method;
}

// The constructor "Class.__init__" of a back-end: both take the same parameters.
inline py::object backend_init(const char* qualified_name, const char* doc,
                               void (*init)(py::object, py::object, py::object, py::object, py::object,
                                            py::object, py::object, py::kwargs)) {
    py::handle none = Py_None, no = Py_False;
    return pyutil::fast_method(qualified_name, doc,
                               {"self", "filename", {"sheet", none}, {"load", no}, {"datafmt", none},
                                {"arange", ""}, {"optimized_write", no}, "**kwargs"},
                               init);
}

// The stored cell of an openpyxl sheet at 1-based library numbers, for the module's
// own reads: a position the sheet does not store gives a null object (an empty cell:
// value None, not text) and is not added, so reading never grows the sheet (a later
// save writes what was there). Numbers pass the library's own checks, whatever their
// type; sheets that keep no cell table, and numbers the library rejects, go through
// the sheet's own `cell`.
py::object xlsx_cell(py::handle sheet, py::handle row, py::handle col);

// The function stored as `Excel.getCell` (the library's `cell`, which adds the cell it
// gives); the row generator reads through `xlsx_cell` instead when the source's
// `getCell` is that very function.
PyObject* xlsx_getcell_function();

// The function stored as `ExcelXP.getCell`, and its read: `sheet.cell(row, col)`.
PyObject* xls_getcell_function();
py::object xls_cell(py::handle sheet, py::handle row, py::handle col);

// `data_type == TYPE_STRING` for an openpyxl cell; today's cells no longer carry
// TYPE_STRING, whose value is the type code "s".
bool xlsx_is_text_cell(py::handle cell);

}  // namespace excel

namespace excel {

// A library load (or save) that fails leaves its half-read file open: the zip archive
// and the member being parsed are locals of the traceback's frames (or attributes of a
// reader held there), and since Python 3.13 an XML parser that still holds the member
// is released only when the garbage collector runs. So each archive and member found
// there is closed, archives through their underlying file too, and the frames are
// cleared; the exception itself is unchanged.
inline void release_failed_io(py::error_already_set& e) {
    try {
        py::object zipfile = py::module_::import("zipfile");
        py::object archive_types = py::make_tuple(zipfile.attr("ZipFile"), zipfile.attr("ZipExtFile"));
        py::object clear = py::module_::import("traceback").attr("clear_frames");
        std::vector<py::object> open_files;
        auto consider = [&](py::handle value) {
            if (!py::isinstance(value, archive_types)) return;
            for (const py::object& known : open_files)
                if (known.is(value)) return;
            open_files.push_back(py::reinterpret_borrow<py::object>(value));
        };
        auto scan_frames = [&](py::object tb) {
            for (int depth = 0; !tb.is_none() && depth < 256; ++depth) {
                for (py::handle value : tb.attr("tb_frame").attr("f_locals").attr("values")()) {
                    consider(value);
                    if (PyModule_Check(value.ptr())) continue;  // another module's globals are not the load's
                    py::object attributes = py::getattr(value, "__dict__", py::none());
                    if (PyDict_Check(attributes.ptr()))
                        for (auto item : py::reinterpret_borrow<py::dict>(attributes)) consider(item.second);
                }
                tb = tb.attr("tb_next");
            }
        };
        std::vector<py::object> todo{e.value()};
        std::vector<py::object> traces;
        for (size_t seen = 0; !todo.empty() && seen < 64; ++seen) {
            py::object exc = todo.back();
            todo.pop_back();
            if (!exc || exc.is_none()) continue;
            py::object tb = py::getattr(exc, "__traceback__", py::none());
            if (!tb.is_none()) traces.push_back(tb);
            todo.push_back(py::getattr(exc, "__cause__", py::none()));
            todo.push_back(py::getattr(exc, "__context__", py::none()));
        }
        if (e.trace()) traces.push_back(py::reinterpret_borrow<py::object>(e.trace()));
        for (const py::object& tb : traces) scan_frames(tb);
        for (const py::object& file : open_files) {
            py::object fp = py::getattr(file, "fp", py::none());  // a ZipFile's own file
            try {
                file.attr("close")();  // an archive being written gets its directory first
            } catch (py::error_already_set&) {
                // a half-made archive may refuse; its file is closed below all the same
            }
            if (!fp.is_none()) fp.attr("close")();
        }
        for (const py::object& tb : traces) clear(tb);
    } catch (py::error_already_set&) {
        // best effort: the load's own error is the one that matters
    }
}

// Call `fn(*args, **kwargs)`; on failure release what the failed load holds and let
// its error pass unchanged.
inline py::object load_releasing(py::handle fn, py::tuple args, py::dict kwargs) {
    try {
        return fn(*args, **kwargs);
    } catch (py::error_already_set& e) {
        release_failed_io(e);
        throw;
    }
}

}  // namespace excel
