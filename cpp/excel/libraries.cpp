// Today's spreadsheet libraries where they differ from the releases the data sources
// were first written for, and the release of a failed load.
#include "excel/libraries.hpp"

#include <vector>

namespace excel {

using namespace pybind11::literals;

namespace {

// The names and numbers the adaptations use, made when the module loads (prepare_libraries).
struct Names {
    py::handle data_type = pyutil::interned("data_type"), type_string = pyutil::interned("TYPE_STRING"),
               cell = pyutil::interned("cell"), zero = py::int_(0).release(), one = py::int_(1).release(),
               beyond = py::int_(openpyxl::max_row + 1).release();
};
const Names& names() { return pyutil::kept<Names>(); }

}  // namespace

void prepare_libraries() {
    pyutil::make_kept<Names>();
    capture_library_internals();
}

namespace openpyxl {

namespace {

py::object xl() { return global("xl"); }

// Whether the library's `cell` takes (row, col), asked with the comparisons it makes
// itself (`row < 1 or column < 1`, then `0 < row < 1048577`), so floats and other
// numbers pass or fail as they would there.
bool library_accepts(py::handle row, py::handle col) {
    const Names& n = names();
    if (pyutil::compare(row, n.one, Py_LT) || pyutil::compare(col, n.one, Py_LT)) return false;
    return pyutil::compare(n.zero, row, Py_LT) && pyutil::compare(row, n.beyond, Py_LT);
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
    if (pyutil::has_attr(names, "definedName")) return names.attr("definedName");
    py::list out;
    for (py::handle item : names.attr("values")()) out.append(item);
    for (py::handle sheet : workbook.attr("worksheets")) {
        py::object local = pyutil::get_optional_attr(sheet, pyutil::literal("defined_names"));
        if (!local || local.is_none()) continue;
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
    if (pyutil::has_attr(workbook, "get_named_ranges")) return workbook.attr("get_named_ranges")();
    return defined_names(workbook);
}

bool is_text_cell(py::handle cell) {
    py::object type = cell.attr(names().data_type);
    py::object code = pyutil::get_optional_attr(cell, names().type_string);
    return pyutil::equals(type, code ? code : py::str("s"));
}

py::object stored_cell(py::handle sheet, py::handle row, py::handle col) {
    py::object table = own_table(sheet);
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

py::object range_boundaries(py::handle text) { return xl().attr("utils").attr("cell").attr("range_boundaries")(text); }

}  // namespace openpyxl

namespace xlrd {

py::object cell(py::handle sheet, py::handle row, py::handle col) {
    return pyutil::call_method(sheet, names().cell, row, col);
}

}  // namespace xlrd

void release_failed_io(py::error_already_set& e) {
    try {
        py::object zipfile = py::module_::import("zipfile");
        py::object archive_types = py::make_tuple(zipfile.attr("ZipFile"), zipfile.attr("ZipExtFile"));
        py::object clear = py::module_::import("traceback").attr("clear_frames");
        // getattr(value, name, None): any error but an AttributeError ends the best effort
        auto attr_or_none = [](py::handle value, const char* name) -> py::object {
            py::object found = pyutil::get_optional_attr(value, pyutil::literal(name));
            return found ? found : py::none();
        };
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
                    py::object attributes = attr_or_none(value, "__dict__");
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
            py::object tb = attr_or_none(exc, "__traceback__");
            if (!tb.is_none()) traces.push_back(tb);
            todo.push_back(attr_or_none(exc, "__cause__"));
            todo.push_back(attr_or_none(exc, "__context__"));
        }
        if (e.trace()) traces.push_back(py::reinterpret_borrow<py::object>(e.trace()));
        for (const py::object& tb : traces) scan_frames(tb);
        for (const py::object& file : open_files) {
            py::object fp = attr_or_none(file, "fp");  // a ZipFile's own file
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
