// getfiletype: the kind of a data file, from its content type (and, for plain text, its
// first two lines) or, without python-magic, from the extension of its name.
#include "fileprobe/fileprobe.hpp"

namespace fileprobe {

namespace {

// The first line holds the separator, and the second as often. Both lines are split
// before either is counted.
bool separates(py::handle l1, py::handle l2, const char* sep) {
    py::object lt1 = call_method(l1, "split", key(sep));
    py::object lt2 = call_method(l2, "split", key(sep));
    py::ssize_t n1 = py::len(lt1);
    return n1 > 1 && n1 == static_cast<py::ssize_t>(py::len(lt2));
}

py::object type_from_extension(py::handle filename) {
    py::object result = text("unknown");
    try {
        py::object parts = global("os").attr(key("path")).attr(key("splitext"))(filename);
        py::object ext = parts[py::int_(1)];
        py::object from_second = py::reinterpret_steal<py::object>(
            PySlice_New(py::int_(1).ptr(), Py_None, Py_None));
        if (!from_second) throw py::error_already_set();
        result = ext[from_second];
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
    with_context(call(global("open"), filename, key("r")), [&](py::handle f) {
        l1 = call_method(f, "readline");
        l2 = call_method(f, "readline");
    });
    if (separates(l1, l2, ";")) return text("csv");
    if (separates(l1, l2, "\t")) return text("txt");
    return py::object();
}

py::object type_from_mime(py::handle lst) {
    if (!equals(lst[py::int_(0)], "application")) return text("unknown");
    // python-magic always answers "type/subtype"; a bare "application" or a bare "vnd"
    // subtype is taken as naming no known format of that family.
    if (py::len(lst) < 2) return text("unknown application");
    py::object subtype = lst[py::int_(1)];
    py::object ltx = call_method(subtype, "split", key("."));
    if (!equals(ltx[py::int_(0)], "vnd")) return text("unknown application");
    if (py::len(ltx) < 2) return text("unknown spreadsheet");
    py::object vendor = ltx[py::int_(1)];
    if (equals(vendor, "ms-excel")) return text("xls");
    if (equals(vendor, "openxmlformats-officedocument")) return text("xlsx");
    return text("unknown spreadsheet");
}

py::object getfiletype(py::object filename) {
    if (truth(global("KOmagic"))) return type_from_extension(filename);
    py::object magic = global("magic");
    require_file_name(filename);
    py::object mime = call_method(magic, "from_file", filename, Py_True);
    py::object lst = call_method(mime, "split", key("/"));
    // Recent libmagic reports many delimited files as "text/csv": they get the same
    // two-line test as plain text.
    if (equals(mime, "text/plain") || equals(mime, "text/csv")) {
        py::object found = type_from_lines(filename);
        if (found) return found;
    }
    return type_from_mime(lst);
}

}  // namespace

void register_filetype(py::module_& m) {
    m.attr("getfiletype") = pyutil::fast_function("getfiletype", "getfiletype(filename, /)\n--\n\n", m,
                                                  {"filename", "/"}, &getfiletype);
}

}  // namespace fileprobe
