// The cell formats of the result sheets. Every call adds a new format to the workbook,
// so sheets never share a format object.
#include "reportbook/reportbook.hpp"

#include "pyutil/fastcall.hpp"

#include <utility>
#include <vector>

namespace reportbook {

namespace {

using pyutil::interned;

py::object make_format(py::handle book, py::handle properties) {
    static const py::handle add_format = interned("add_format");
    // A new dictionary per call: the library may keep or change what it is given.
    PyObject* options = PyDict_Copy(properties.ptr());
    if (!options) throw py::error_already_set();
    PyObject* args[] = {book.ptr(), options};
    PyObject* format = PyObject_VectorcallMethod(add_format.ptr(), args,
                                                 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    Py_DECREF(options);
    if (!format) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(format);
}

struct Maker {
    const char* name;
    const char* doc;
    std::vector<std::pair<const char*, const char*>> properties;
};

// A literal number sign in front of the whole number: 7 shows as #7.
constexpr const char* id_num_format = "\"#\"0";

const std::vector<Maker> makers = {
    {"getLevFormat", "getLevFormat(Book)\n--\n\n", {{"num_format", "0.00"}, {"align", "center"}}},
    {"getResFormat", "getResFormat(Book)\n--\n\n", {{"num_format", "0.00"}, {"align", "center"}}},
    {"getRoundoffFormat", "getRoundoffFormat(Book)\n--\n\n",
     {{"num_format", "0.00E+00"}, {"align", "center"}}},
    {"getMeasuredFormat", "getMeasuredFormat(Book)\n--\n\n", {{"align", "center"}}},
    {"getTextCenteredFormat", "getTextCenteredFormat(Book)\n--\n\n", {{"align", "center"}}},
    {"getIDformat", "getIDformat(Book)\n--\n\n", {{"num_format", id_num_format}, {"align", "center"}}},
    {"getIntegerformat", "getIntegerformat(Book)\n--\n\n", {{"num_format", "0"}, {"align", "center"}}},
    {"getMaxrecFormat", "getMaxrecFormat(Book)\n--\n\n",
     {{"bg_color", "#FFC7CE"}, {"font_color", "#9C0006"}}},
    {"getThresholdFormat", "getThresholdFormat(Book)\n--\n\n",
     {{"bg_color", "#FF00FF"}, {"font_color", "#9C0006"}}},
};

}  // namespace

void add_format_functions(pyutil::Members& functions) {
    py::object scope = module();
    for (const Maker& maker : makers) {
        // The properties in their order, kept as the model that every call copies.
        py::dict model;
        for (const auto& [name, value] : maker.properties)
            pyutil::dict_set(model, interned(name), interned(value));
        PyObject* properties = model.release().ptr();  // kept for the life of the process
        functions.add(maker.name, pyutil::fast_function(
                                      maker.name, maker.doc, scope, {"Book"},
                                      [properties](const py::handle* args) {
                                          return make_format(args[0], properties);
                                      }));
    }
}

}  // namespace reportbook
