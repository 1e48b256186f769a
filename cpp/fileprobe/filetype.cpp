// getfiletype: the kind of a data file, from its content type (and, for plain text, its
// first two lines) or, without python-magic, from the extension of its name.
#include "fileprobe/fileprobe.hpp"

namespace fileprobe {

namespace {

using pyutil::equals;

// The first line holds the separator, and the second as often. Both lines are split
// before either is counted.
bool separates(py::handle l1, py::handle l2, const char* sep) {
    py::object lt1 = l1.attr("split")(sep);
    py::object lt2 = l2.attr("split")(sep);
    py::ssize_t n1 = py::len(lt1);
    return n1 > 1 && n1 == static_cast<py::ssize_t>(py::len(lt2));
}

py::object type_from_extension(py::handle filename) {
    py::object result = py::str("unknown");
    try {
        py::object ext = pyutil::item(global("os").attr("path").attr("splitext")(filename), 1);
        result = pyutil::item(ext, pyutil::slice(py::int_(1), py::none()));
    } catch (py::error_already_set& e) {
        // A name that is not a path (None, a number) has no extension to take.
        if (!pyutil::is_plain_exception(e)) throw;
    }
    return result;
}

// "text/plain": ";" separated lines give "csv", tab separated ones "txt". Returns an empty
// object when neither separator passes.
py::object type_from_lines(py::handle filename) {
    py::object l1, l2;
    pyutil::with_context(global("open")(filename, "r"), [&](py::handle f) {
        l1 = f.attr("readline")();
        l2 = f.attr("readline")();
    });
    if (separates(l1, l2, ";")) return py::str("csv");
    if (separates(l1, l2, "\t")) return py::str("txt");
    return py::object();
}

py::object type_from_mime(py::handle lst) {
    if (!equals(pyutil::item(lst, 0), py::str("application"))) return py::str("unknown");
    // python-magic always answers "type/subtype"; a bare "application" or a bare "vnd"
    // subtype is taken as naming no known format of that family.
    if (py::len(lst) < 2) return py::str("unknown application");
    py::object ltx = pyutil::item(lst, 1).attr("split")(".");
    if (!equals(pyutil::item(ltx, 0), py::str("vnd"))) return py::str("unknown application");
    if (py::len(ltx) < 2) return py::str("unknown spreadsheet");
    py::object vendor = pyutil::item(ltx, 1);
    if (equals(vendor, py::str("ms-excel"))) return py::str("xls");
    if (equals(vendor, py::str("openxmlformats-officedocument"))) return py::str("xlsx");
    return py::str("unknown spreadsheet");
}

py::object getfiletype(py::object filename) {
    if (pyutil::truth(global("KOmagic"))) return type_from_extension(filename);
    py::object magic = global("magic");
    require_file_name(filename);
    py::object mime = magic.attr("from_file")(filename, true);
    py::object lst = mime.attr("split")("/");
    // Recent libmagic reports many delimited files as "text/csv": they get the same
    // two-line test as plain text.
    if (equals(mime, py::str("text/plain")) || equals(mime, py::str("text/csv"))) {
        py::object found = type_from_lines(filename);
        if (found) return found;
    }
    return type_from_mime(lst);
}

}  // namespace

void define_filetype(pyutil::Definitions& defs) {
    defs.function("getfiletype", {"filename", "/"}, &getfiletype);
}

}  // namespace fileprobe
