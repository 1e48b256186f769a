// Today's spreadsheet libraries where they differ from the releases the data sources
// were first written for, and the release of a failed load.
#include "excel/libraries.hpp"

#include <vector>

namespace excel {

using namespace pybind11::literals;

namespace {

// `obj.name` when reading it runs no Python code: `obj` of exactly the library type
// `type`, whose attribute lookup is the ordinary one, holding `name` in its own
// namespace, and no class of `type` defining `name` (asked once per type and name);
// else no object, and the caller reads the attribute the ordinary way.
py::object plain_attribute(py::handle obj, PyObject* type, py::handle name) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) != type ||
        Py_TYPE(obj.ptr())->tp_getattro != PyObject_GenericGetAttr)
        return py::object();
    static std::vector<std::pair<PyObject*, PyObject*>> shadowed;  // (type, name) pairs some class defines
    static std::vector<std::pair<PyObject*, PyObject*>> asked;
    std::pair<PyObject*, PyObject*> key{type, name.ptr()};
    bool known = false;
    for (const auto& k : asked) known = known || k == key;
    if (!known) {
        asked.push_back(key);
        for (py::handle cls : py::reinterpret_borrow<py::object>(type).attr("__mro__")) {
            py::object members = pyutil::type_namespace(cls);
            if (!members || pyutil::dict_lookup(members, name)) shadowed.push_back(key);
        }
    }
    for (const auto& k : shadowed)
        if (k == key) return py::object();
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {
        PyErr_Clear();
        return py::object();
    }
    py::object instance = py::reinterpret_steal<py::object>(dict);
    if (!PyDict_CheckExact(instance.ptr())) return py::object();
    return pyutil::dict_lookup(instance, name);
}

}  // namespace

namespace openpyxl {

namespace {

py::object xl() { return global("xl"); }

// Whether the library's `cell` takes (row, col), asked with the comparisons it makes
// itself (`row < 1 or column < 1`, then `0 < row < 1048577`), so floats and other
// numbers pass or fail as they would there.
bool library_accepts(py::handle row, py::handle col) {
    static const py::handle zero = py::int_(0).release(), one = py::int_(1).release(),
                            beyond = py::int_(max_row + 1).release();
    if (pyutil::compare(row, one, Py_LT) || pyutil::compare(col, one, Py_LT)) return false;
    return pyutil::compare(zero, row, Py_LT) && pyutil::compare(row, beyond, Py_LT);
}

}  // namespace

py::object new_workbook(py::handle optimized_write) {
    py::object workbook_class = xl().attr("Workbook");
    try {
        return workbook_class("optimized_write"_a = optimized_write);
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
        return workbook_class();  // today's openpyxl has no such option
    }
}

py::object defined_names(py::handle workbook) {
    py::object names = workbook.attr("defined_names");
    if (py::hasattr(names, "definedName")) return names.attr("definedName");
    py::list out;
    for (py::handle item : names.attr("values")()) out.append(item);
    for (py::handle sheet : workbook.attr("worksheets")) {
        py::object local = py::getattr(sheet, "defined_names", py::none());
        if (local.is_none()) continue;
        for (py::handle item : local.attr("values")()) out.append(item);
    }
    return std::move(out);
}

py::object named_ranges(py::handle workbook) {
    try {
        return workbook.attr("defined_names").attr("definedName");
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
    }
    if (py::hasattr(workbook, "get_named_ranges")) return workbook.attr("get_named_ranges")();
    return defined_names(workbook);
}

bool is_text_cell(py::handle cell) {
    static const py::handle data_type = pyutil::interned("data_type"), type_string = pyutil::interned("TYPE_STRING");
    py::object type = cell.attr(data_type);
    py::object code = pyutil::get_optional_attr(cell, type_string);
    return pyutil::equals(type, code ? code : py::str("s"));
}

py::object cell_table(py::handle sheet, bool* plain) {
    static const py::handle cells = pyutil::interned("_cells");
    static PyObject* sheet_type =  // kept
        py::object(py::module_::import("openpyxl.worksheet.worksheet").attr("Worksheet")).release().ptr();
    py::object table = plain_attribute(sheet, sheet_type, cells);
    if (plain) *plain = static_cast<bool>(table);
    if (!table) table = pyutil::get_optional_attr(sheet, cells);
    if (table && !PyDict_CheckExact(table.ptr())) return py::object();
    return table;
}

py::object stored_cell(py::handle sheet, py::handle row, py::handle col) {
    py::object table = cell_table(sheet);
    if (table) {
        long long r, c;
        bool accepted = pyutil::whole_number(row, r) && pyutil::whole_number(col, c)
                            ? r >= 1 && c >= 1 && r <= max_row
                            : library_accepts(row, col);
        if (accepted) {
            // the key as the library makes it: equal numbers find the same cell
            return pyutil::dict_lookup(table, py::make_tuple(row, col));
        }
    }
    // no cell table, or numbers the library rejects: its own error
    return sheet.attr("cell")("row"_a = row, "column"_a = col);
}

namespace {

// Where a table key stands against (r, c) in the order of rows, then columns: -1 before,
// 0 the same position, 1 after; 2 for a key that is not the library's (row, col) pair
// of ints, which has no place in that order.
int key_order(PyObject* key, long long r, long long c) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return 2;
    long long kr, kc;
    if (!pyutil::exact_int(PyTuple_GET_ITEM(key, 0), kr) || !pyutil::exact_int(PyTuple_GET_ITEM(key, 1), kc)) return 2;
    if (kr != r) return kr < r ? -1 : 1;
    return kc == c ? 0 : kc < c ? -1 : 1;
}

// The first entry at or after position `pos` of `table`: its key and value (borrowed)
// and the position after it; false past the last. Positions are the ones PyDict_Next
// walks, any of which it accepts.
bool entry_from(PyObject* table, Py_ssize_t pos, PyObject** key, PyObject** value, Py_ssize_t* after) {
    *after = pos;
    return PyDict_Next(table, after, key, value) != 0;
}

}  // namespace

py::object TableCursor::find(py::handle table, py::handle row, py::handle col, long long r, long long c) {
    PyObject* d = table.ptr();
    if (d != table_) {
        reset();
        table_ = d;
    }
    PyObject *key, *value;
    Py_ssize_t after;
    int order = -1;
    // the entries just ahead, where the next row of a narrower range starts
    for (int ahead = 0; next_ >= 0 && ahead < 32 && entry_from(d, next_, &key, &value, &after); ++ahead) {
        order = key_order(key, r, c);
        if (order == 0) {
            next_ = after;
            return py::reinterpret_borrow<py::object>(value);
        }
        if (order != -1) break;
        next_ = after;
    }
    // Behind the position asked for, or lost: bisect the table's order (searches that
    // keep finding nothing mean the table is in no such order, and stop).
    if ((order == -1 || order == 2) && r != searched_row_ && searches_lost_ < 32) {
        searched_row_ = r;
        Py_ssize_t lo = 0, hi = PyDict_Size(d);
        while (lo < hi) {
            Py_ssize_t mid = lo + (hi - lo) / 2;
            if (!entry_from(d, mid, &key, &value, &after)) {
                hi = mid;
                continue;
            }
            int o = key_order(key, r, c);
            if (o == 2) break;
            if (o < 0) lo = after;
            else hi = mid;
        }
        if (lo >= hi && entry_from(d, lo, &key, &value, &after) && key_order(key, r, c) == 0) {
            next_ = after;
            searches_lost_ = searches_lost_ > 0 ? searches_lost_ - 1 : 0;
            return py::reinterpret_borrow<py::object>(value);
        }
        ++searches_lost_;
        next_ = lo < hi ? -1 : lo;
    }
    // the key as the library makes it: equal numbers find the same cell
    py::object key_made = pyutil::tuple_of(py::reinterpret_borrow<py::object>(row), py::reinterpret_borrow<py::object>(col));
    return pyutil::dict_lookup(table, key_made);
}

namespace {

// The library's own cell type and the member descriptor of its `_value` slot, while its
// `value` is the property over that slot that cell_value reads instead.
struct OwnCell {
    PyTypeObject* type = nullptr;
    PyObject* slot = nullptr;
};

const OwnCell& own_cell() {
    static const OwnCell own = [] {
        OwnCell made;
        py::object type = py::module_::import("openpyxl.cell.cell").attr("Cell");
        py::dict members = type.attr("__dict__");
        py::object slot = pyutil::dict_lookup(members, py::str("_value"));
        py::object value = pyutil::dict_lookup(members, py::str("value"));
        if (slot && PyObject_TypeCheck(slot.ptr(), &PyMemberDescr_Type) && value &&
            PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
            made.type = reinterpret_cast<PyTypeObject*>(type.release().ptr());  // kept
            made.slot = slot.release().ptr();                                  // kept
        }
        return made;
    }();
    return own;
}

}  // namespace

bool is_plain_cell(py::handle cell) { return Py_TYPE(cell.ptr()) == own_cell().type; }

py::object cell_value(py::handle cell) {
    const OwnCell& own = own_cell();
    if (Py_TYPE(cell.ptr()) == own.type)
        return pyutil::steal(Py_TYPE(own.slot)->tp_descr_get(own.slot, cell.ptr(), reinterpret_cast<PyObject*>(own.type)));
    static const py::handle value = pyutil::interned("value");
    return cell.attr(value);
}

py::object range_boundaries(py::handle text) { return xl().attr("utils").attr("cell").attr("range_boundaries")(text); }

}  // namespace openpyxl

namespace xlrd {

py::object cell(py::handle sheet, py::handle row, py::handle col) {
    static const py::handle name = pyutil::interned("cell");
    return pyutil::call_method(sheet, name, row, col);
}

py::object stored_values(py::handle sheet, bool* plain) {
    static PyObject* sheet_type = py::object(py::module_::import("xlrd.sheet").attr("Sheet")).release().ptr();  // kept
    static const py::handle formatting_info = pyutil::interned("formatting_info"),
                            cell_values = pyutil::interned("_cell_values");
    if (plain) *plain = false;
    if (reinterpret_cast<PyObject*>(Py_TYPE(sheet.ptr())) != sheet_type) return py::object();
    py::object formatting = plain_attribute(sheet, sheet_type, formatting_info);
    py::object values = plain_attribute(sheet, sheet_type, cell_values);
    if (plain) *plain = formatting && values && (formatting.ptr() == Py_True || formatting.ptr() == Py_False);
    if (!formatting) formatting = sheet.attr(formatting_info);
    if (pyutil::truth(formatting)) return py::object();
    if (!values) values = pyutil::get_optional_attr(sheet, cell_values);
    if (!values || !PyList_CheckExact(values.ptr())) return py::object();
    return values;
}

py::object stored_row(py::handle values, long long row) {
    if (row >= PyList_GET_SIZE(values.ptr())) return py::object();
    py::handle found = PyList_GET_ITEM(values.ptr(), row);
    if (!PyList_CheckExact(found.ptr())) return py::object();
    return py::reinterpret_borrow<py::object>(found);
}

}  // namespace xlrd

void release_failed_io(py::error_already_set& e) {
    try {
        py::object zipfile = py::module_::import("zipfile");
        py::object archive_types = py::make_tuple(zipfile.attr("ZipFile"), zipfile.attr("ZipExtFile"));
        py::object clear = py::module_::import("traceback").attr("clear_frames");
        std::vector<py::object> open_files;
        auto consider = [&](py::handle value) {
            if (!pyutil::is_instance(value, archive_types)) return;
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

py::object load_releasing(py::handle fn, py::tuple args, py::dict kwargs) {
    try {
        return fn(*args, **kwargs);
    } catch (py::error_already_set& e) {
        release_failed_io(e);
        throw;
    }
}

}  // namespace excel
