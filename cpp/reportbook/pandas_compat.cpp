// What today's pandas needs from the report code: frames without the row lookup `ix`,
// and writers that save on close() where older ones had save().
#include "reportbook/libraries.hpp"

namespace reportbook {

namespace {

// Whether `obj` is a pandas data frame (pandas is asked only when it is loaded).
bool is_pandas_frame(py::handle obj) {
    py::dict loaded = py::module_::import("sys").attr("modules");
    if (!loaded.contains("pandas")) return false;
    py::object frame_type = pyutil::get_optional_attr(loaded["pandas"], py::str("DataFrame"));
    return frame_type && pyutil::is_instance(obj, frame_type);
}

// The frame's own row lookup `ix`, or no object when it has none. Today's pandas frames
// have none, and asking one for "ix" would give its column of that name instead.
py::object row_lookup(py::handle frame) {
    if (is_pandas_frame(frame) && !pyutil::has_attr(py::type::handle_of(frame), "ix", PyExc_Exception))
        return py::object();
    return pyutil::get_optional_attr(frame, py::str("ix"));
}

}  // namespace

// Through the frame's `ix` when it has one; otherwise as `ix` found the row: by label
// when the index holds whole numbers, by position otherwise.
py::object recap_row(py::handle frame, py::handle key) {
    if (py::object ix = row_lookup(frame)) return pyutil::item(ix, key);
    py::object kind = frame.attr("index").attr("inferred_type");
    bool by_label = pyutil::equals(kind, py::str("integer")) || pyutil::equals(kind, py::str("mixed-integer"));
    return pyutil::item(frame.attr(by_label ? "loc" : "iloc"), key);
}

void save_and_close(py::handle writer) {
    if (pyutil::has_attr(writer, "save", PyExc_Exception)) writer.attr("save")();
    writer.attr("close")();
}

}  // namespace reportbook
