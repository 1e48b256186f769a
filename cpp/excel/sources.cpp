// ExcelBase and ExcelMS: the state every data source shares, the context-manager
// behaviour, the normalisation of iteration arguments, and the resolution of a range
// reference to (sheet, range) through the lookups each workbook back-end supplies.
#include "excel/excel.hpp"

namespace excel {

namespace {

using namespace pybind11::literals;
using pyutil::has_attr;
using pyutil::truth;

// super(<the module's class `cls`>, self), as a method body names its class.
py::object super_of(const char* cls, py::handle self) { return global("super")(global(cls), self); }

bool is_text(py::handle value) { return pyutil::is_instance(value, global("string_types")); }


// --- ExcelBase -------------------------------------------------------------

void base_init(py::object self, py::object filename, py::object datafmt, py::object skipline) {
    self.attr("loaded") = false;
    self.attr("isexcel") = true;
    self.attr("offrow") = 0;
    self.attr("offcol") = 0;
    self.attr("filename") = global("os").attr("path").attr("expanduser")(filename);
    self.attr("skipline") = skipline;
    self.attr("datafmt") = datafmt;
    self.attr("titles") = py::none();
    self.attr("ismodified") = false;
}

py::object base_enter(py::object self) { return self; }

py::object base_exit(py::object self, py::object exc_type, py::object, py::object) {
    if (truth(self.attr("ismodified"))) self.attr("save")();
    // An error of the block ends there, but an interrupt or an exit request must still
    // reach the caller, or the block could not be left by Ctrl-C.
    if (PyType_Check(exc_type.ptr()) &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(exc_type.ptr()),
                         reinterpret_cast<PyTypeObject*>(PyExc_BaseException)) &&
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(exc_type.ptr()),
                          reinterpret_cast<PyTypeObject*>(PyExc_Exception)))
        return py::bool_(false);
    return py::bool_(true);
}

py::tuple base_prepare_iter(py::object self, py::object arange, py::object datafmt) {
    if (!truth(arange) && has_attr(self, "range")) arange = self.attr("range");
    if (datafmt.is_none()) datafmt = self.attr("datafmt");
    py::object ismulti;
    if (datafmt.is_none()) {
        ismulti = py::bool_(false);
    } else if (py::len(datafmt) == 0) {
        ismulti = py::int_(0);
    } else {
        ismulti = py::bool_(PyList_Check(pyutil::item(datafmt, 0).ptr()));
    }
    py::object grouped = datafmt;
    if (truth(ismulti)) {
        py::list flat;
        for (py::handle group : datafmt)
            for (py::handle field : group) flat.append(field);
        grouped = flat;
    }
    return py::make_tuple(arange, datafmt, grouped, ismulti);
}

// --- ExcelMS ---------------------------------------------------------------

void ms_init(py::object self, py::object filename, py::object arange, py::object datafmt) {
    super_of("ExcelMS", self).attr("__init__")(filename, "datafmt"_a = datafmt);
    self.attr("range") = arange;
}

// The sheet part of a qualified range text, cleaned: one pair of enclosing quotes
// (a doubled quote inside them stands for one, as spreadsheets write such titles),
// then one leading "$".
py::object clean_sheet_part(py::object part) {
    py::ssize_t n = py::len(part);
    auto char_at = [&](py::ssize_t i) -> py::object {
        if (i >= n || i < -n) pyutil::raise(PyExc_IndexError, "string index out of range");
        return pyutil::item(part, i);
    };
    py::str quote("'");
    if (char_at(0).equal(quote) && char_at(-1).equal(quote)) {
        part = part[py::slice(1, -1, 1)];
        part = part.attr("replace")("''", "'");
        n = py::len(part);
    }
    if (char_at(0).equal(py::str("$"))) part = part[py::slice(1, n, 1)];
    return part;
}

py::object ms_normalized_range(py::object self, py::object arange) {
    if (!truth(arange)) return py::none();

    bool listed = pyutil::contains(self.attr("range_names")(), arange);
    // A defined name's destination carries the sheet title as the name's formula
    // writes it, an apostrophe still doubled.
    bool from_destination = false;
    if (listed) {
        py::object nr = self.attr("get_named_range")(arange);
        if (has_attr(nr, "destinations")) {
            from_destination = true;
            try {
                arange = pyutil::item(nr.attr("destinations"), 0);
            } catch (py::error_already_set& e) {
                if (!pyutil::is_plain_exception(e)) throw;
                arange = global("next")(nr.attr("destinations"));
            }
        } else {
            arange = pyutil::item(pyutil::item(nr, 0).attr("stack"), 0).attr("text");
        }
    }

    if (PyTuple_Check(arange.ptr())) {
        py::object sheet, range;
        bool unpacked = false;
        if (PyTuple_CheckExact(arange.ptr())) {
            if (PyTuple_GET_SIZE(arange.ptr()) == 2) {
                sheet = pyutil::item(arange, 0);
                range = pyutil::item(arange, 1);
                unpacked = true;
            }
        } else {
            // A tuple subclass unpacks through its own iteration.
            try {
                py::list items;
                for (py::handle item : arange) {
                    items.append(item);
                    if (items.size() > 2) break;
                }
                if (items.size() == 2) {
                    sheet = items[0];
                    range = items[1];
                    unpacked = true;
                }
            } catch (py::error_already_set& e) {
                if (!pyutil::is_plain_exception(e)) throw;
            }
        }
        if (!unpacked) {
            sheet = pyutil::item(arange, 0);
            range = py::tuple(arange[py::slice(1, py::len(arange), 1)]);
        }
        if (is_text(sheet)) {
            if (from_destination) sheet = sheet.attr("replace")("''", "'");
            sheet = self.attr("get_sheet_by_name")(sheet);
        }
        return py::make_tuple(sheet, range);
    }

    if (is_text(arange)) {
        py::str bang("!"), dot(".");
        bool has_bang = pyutil::contains(arange, bang);
        if (has_bang || pyutil::contains(arange, dot)) {
            py::object parts = arange.attr("split")(has_bang ? bang : dot);
            py::object part = clean_sheet_part(pyutil::item(parts, 0));
            py::object sheet = self.attr("get_sheet_by_name")(part);
            if (!truth(sheet)) sheet = pyutil::item(self.attr("worksheets"), 0);
            return py::make_tuple(sheet, pyutil::item(parts, 1));
        }
    }
    return py::make_tuple(pyutil::item(self.attr("worksheets"), 0), arange);
}

}  // namespace

void define_sources(pyutil::Definitions& defs) {
    py::handle none = Py_None;
    defs.method("ExcelBase.__init__", {"self", "filename", {"datafmt", none}, {"skipline", 0}}, &base_init);
    defs.method("ExcelBase.__enter__", {"self"}, &base_enter);
    defs.method("ExcelBase.__exit__", {"self", "exc_type", "exc_val", "exc_tb"}, &base_exit);
    defs.method("ExcelBase.prepareIter", {"self", {"arange", ""}, {"datafmt", none}}, &base_prepare_iter);
    defs.method("ExcelMS.__init__", {"self", "filename", {"arange", ""}, {"datafmt", none}}, &ms_init);
    defs.method("ExcelMS.get_worksheet_normalized_range", {"self", "arange"}, &ms_normalized_range,
                "recupere la feuille de calcul cible et la plage au format Excel.\n"
                "        En entrée, arange peut etre un nom de plage, ou une plage\n"
                "        ");
}

}  // namespace excel
