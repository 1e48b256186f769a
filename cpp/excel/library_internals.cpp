// The libraries' own classes and functions as the module loaded them, and the reads of
// their internals that the header lists with why each is safe.
#include "excel/library_internals.hpp"

#include <array>

namespace excel {

namespace {

// What was taken when the module loaded; a member the release lacks stays null.
struct Own {
    // openpyxl
    PyObject* worksheet_cell = nullptr;  // Worksheet.cell
    PyObject* get_cell = nullptr;        // Worksheet._get_cell
    PyTypeObject* cell = nullptr;        // openpyxl.cell.cell.Cell, with...
    PyObject* cell_value = nullptr;      // ...its `value` property
    PyObject* cell_slot = nullptr;       // ...and the member descriptor of `_value`
    // xlrd
    PyObject* sheet_cell = nullptr;  // Sheet.cell
    PyObject* sheet_globals = nullptr;  // the module namespace Sheet.cell finds `Cell` in
    PyObject* xls_cell = nullptr;    // xlrd.sheet.Cell, with...
    PyObject* xls_cell_init = nullptr;   // ...its __init__
    PyObject* xls_cell_value = nullptr;  // ...and the member descriptor of `value`
};

Own& own() {
    static Own* taken = new Own();  // kept for the life of the process
    return *taken;
}

// The member names read here, made when the module loads (capture_library_internals),
// so that the checks allocate nothing.
struct Names {
    py::handle value = pyutil::interned("value"), cell = pyutil::interned("cell"),
               get_cell = pyutil::interned("_get_cell"), cells = pyutil::interned("_cells"),
               init = pyutil::interned("__init__"), cell_class = pyutil::interned("Cell"),
               formatting_info = pyutil::interned("formatting_info"), cell_values = pyutil::interned("_cell_values");
};
const Names& names() { return pyutil::kept<Names>(); }

// `cls.__dict__[key]` when it is of the given type, else null; kept.
PyObject* member_of(py::handle cls, const char* key, PyTypeObject* kind) {
    py::object members = pyutil::type_namespace(cls);
    if (!members) return nullptr;
    py::object found = pyutil::dict_lookup(members, py::str(key));
    if (!found || !PyObject_TypeCheck(found.ptr(), kind)) return nullptr;
    return found.release().ptr();
}

PyTypeObject* class_of(const char* module, const char* attr) {
    py::object cls = pyutil::get_optional_attr(py::module_::import(module), py::str(attr));
    if (!cls || !PyType_Check(cls.ptr())) return nullptr;
    return reinterpret_cast<PyTypeObject*>(cls.release().ptr());
}

}  // namespace

void capture_library_internals() {
    pyutil::make_kept<Names>();
    Own& o = own();
    if (PyTypeObject* worksheet = class_of("openpyxl.worksheet.worksheet", "Worksheet")) {
        py::handle ws = reinterpret_cast<PyObject*>(worksheet);
        o.worksheet_cell = member_of(ws, "cell", &PyFunction_Type);
        o.get_cell = member_of(ws, "_get_cell", &PyFunction_Type);
    }
    if ((o.cell = class_of("openpyxl.cell.cell", "Cell"))) {
        py::handle cell = reinterpret_cast<PyObject*>(o.cell);
        o.cell_value = member_of(cell, "value", &PyProperty_Type);
        o.cell_slot = member_of(cell, "_value", &PyMemberDescr_Type);
    }
    if (PyTypeObject* sheet = class_of("xlrd.sheet", "Sheet")) {
        o.sheet_cell = member_of(reinterpret_cast<PyObject*>(sheet), "cell", &PyFunction_Type);
        if (o.sheet_cell) o.sheet_globals = Py_NewRef(PyFunction_GetGlobals(o.sheet_cell));
    }
    if ((o.xls_cell = reinterpret_cast<PyObject*>(class_of("xlrd.sheet", "Cell")))) {
        o.xls_cell_init = member_of(o.xls_cell, "__init__", &PyFunction_Type);
        o.xls_cell_value = member_of(o.xls_cell, "value", &PyMemberDescr_Type);
    }
}

namespace openpyxl {

py::object cell_table(py::handle sheet) {
    py::object table = pyutil::get_optional_attr(sheet, names().cells);
    if (table && !PyDict_CheckExact(table.ptr())) return py::object();
    return table;
}

py::object own_table(py::handle sheet, py::handle instance) {
    const Own& o = own();
    PyTypeObject* type = Py_TYPE(sheet.ptr());
    if (!o.worksheet_cell || !o.get_cell || Py_TYPE(type) != &PyType_Type) return py::object();
    const Names& n = names();
    std::array<PyObject*, 3> found;
    if (!pyutil::exact_str_keys(instance) || !pyutil::class_members(type, {n.cell, n.get_cell, n.cells}, found) ||
        found[0] != o.worksheet_cell || found[1] != o.get_cell || found[2])
        return py::object();
    if (pyutil::namespace_item(instance, n.cell) || pyutil::namespace_item(instance, n.get_cell)) return py::object();
    PyObject* table = pyutil::namespace_item(instance, n.cells);
    return table && PyDict_CheckExact(table) ? py::reinterpret_borrow<py::object>(table) : py::object();
}

bool own_cell_values() {
    const Own& o = own();
    if (!o.cell || !o.cell_slot) return false;
    std::array<PyObject*, 1> found;
    return pyutil::class_members(o.cell, {names().value}, found) && found[0] == o.cell_value;
}

py::object own_table(py::handle sheet) {
    py::object instance = pyutil::instance_dict(sheet);
    return instance ? own_table(sheet, instance) : py::object();
}

py::object own_values(py::handle sheet, py::handle instance) {
    return own_cell_values() ? own_table(sheet, instance) : py::object();
}

bool is_plain_cell(py::handle cell) { return Py_TYPE(cell.ptr()) == own().cell; }

py::object plain_cell_value(py::handle cell) {
    const Own& o = own();
    return pyutil::steal(Py_TYPE(o.cell_slot)->tp_descr_get(o.cell_slot, cell.ptr(), reinterpret_cast<PyObject*>(o.cell)));
}

py::object cell_value(py::handle cell) {
    if (is_plain_cell(cell) && own_cell_values()) return plain_cell_value(cell);
    return cell.attr(names().value);
}

namespace {

// Where a table key stands against (r, c) in the order of rows, then columns: -1 before,
// 0 the same position, 1 after; 2 for a key that is not the library's (row, col) pair
// of ints, which has no place in that order. Reads no Python code.
int key_order(PyObject* key, long long r, long long c) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return 2;
    long long kr, kc;
    if (!pyutil::exact_int(PyTuple_GET_ITEM(key, 0), kr) || !pyutil::exact_int(PyTuple_GET_ITEM(key, 1), kc)) return 2;
    if (kr != r) return kr < r ? -1 : 1;
    return kc == c ? 0 : kc < c ? -1 : 1;
}

// The first entry at or after position `pos` of `table`: its key and value (borrowed,
// used before anything is allocated) and the position after it; false past the last.
// Positions are the ones PyDict_Next walks, any of which it accepts.
bool entry_from(PyObject* table, Py_ssize_t pos, PyObject** key, PyObject** value, Py_ssize_t* after) {
    *after = pos;
    return PyDict_Next(table, after, key, value) != 0;
}

}  // namespace

TableCursor::Found TableCursor::find(py::handle table, long long r, long long c) {
    PyObject* d = table.ptr();
    if (d != table_) {
        *this = TableCursor();
        table_ = d;
    }
    PyObject *key, *value;
    Py_ssize_t after;
    int order = -1;
    for (int ahead = 0; next_ >= 0 && ahead < entries_ahead && entry_from(d, next_, &key, &value, &after); ++ahead) {
        order = key_order(key, r, c);
        if (order == 0) {
            next_ = after;
            return {py::reinterpret_borrow<py::object>(value), false};
        }
        if (order != -1) break;
        next_ = after;
    }
    // Behind the position asked for, or lost: bisect the table's order.
    if ((order == -1 || order == 2) && r != searched_row_ && searches_lost_ < searches_lost_limit) {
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
            return {py::reinterpret_borrow<py::object>(value), false};
        }
        ++searches_lost_;
        next_ = lo < hi ? -1 : lo;
    }
    // The key as the library makes it. Its lookup compares it with stored keys of the same
    // hash, which runs Python code for a key of a foreign type.
    py::object key_made = pyutil::tuple_of(py::int_(r), py::int_(c));
    return {pyutil::dict_lookup(table, key_made), true};
}

}  // namespace openpyxl

namespace xlrd {

py::object own_values(py::handle sheet, py::handle instance) {
    const Own& o = own();
    PyTypeObject* type = Py_TYPE(sheet.ptr());
    if (!o.sheet_cell || !o.sheet_globals || !o.xls_cell_init || !o.xls_cell_value || Py_TYPE(type) != &PyType_Type)
        return py::object();
    const Names& n = names();
    std::array<PyObject*, 3> found;
    if (!pyutil::exact_str_keys(instance) ||
        !pyutil::class_members(type, {n.cell, n.formatting_info, n.cell_values}, found) || found[0] != o.sheet_cell ||
        found[1] || found[2])
        return py::object();
    // the `Cell` that Sheet.cell makes, as it finds it, and that class's own members
    if (!pyutil::exact_str_keys(o.sheet_globals) || pyutil::namespace_item(o.sheet_globals, n.cell_class) != o.xls_cell)
        return py::object();
    std::array<PyObject*, 2> cell_members;
    if (!pyutil::class_members(reinterpret_cast<PyTypeObject*>(o.xls_cell), {n.init, n.value}, cell_members) ||
        cell_members[0] != o.xls_cell_init || cell_members[1] != o.xls_cell_value)
        return py::object();
    if (pyutil::namespace_item(instance, n.cell) || pyutil::namespace_item(instance, n.formatting_info) != Py_False)
        return py::object();
    PyObject* values = pyutil::namespace_item(instance, n.cell_values);
    return values && PyList_CheckExact(values) ? py::reinterpret_borrow<py::object>(values) : py::object();
}

}  // namespace xlrd

}  // namespace excel
