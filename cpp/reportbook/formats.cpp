// The cell formats of the result sheets. Every call adds a new format to the workbook,
// so sheets never share a format object.
#include "reportbook/reportbook.hpp"

#include <utility>
#include <vector>

namespace reportbook {

namespace {

using Properties = std::vector<std::pair<const char*, const char*>>;

py::object make_format(py::handle book, const Properties& properties) {
    py::object add_format = book.attr("add_format");  // looked up before anything is built
    py::dict options;
    for (const auto& [name, value] : properties) options[name] = value;
    return add_format(options);
}

// A literal number sign in front of the whole number: 7 shows as #7.
constexpr const char* id_num_format = "\"#\"0";

struct Maker {
    const char* name;
    const char* doc;
    Properties properties;
};

const std::vector<Maker>& makers() {
    static const std::vector<Maker> list = {
        {"getLevFormat", "getLevFormat(Book)\n--\n\n", {{"num_format", "0.00"}, {"align", "center"}}},
        {"getResFormat", "getResFormat(Book)\n--\n\n", {{"num_format", "0.00"}, {"align", "center"}}},
        {"getRoundoffFormat", "getRoundoffFormat(Book)\n--\n\n",
         {{"num_format", "0.00E+00"}, {"align", "center"}}},
        {"getMeasuredFormat", "getMeasuredFormat(Book)\n--\n\n", {{"align", "center"}}},
        {"getTextCenteredFormat", "getTextCenteredFormat(Book)\n--\n\n", {{"align", "center"}}},
        {"getIDformat", "getIDformat(Book)\n--\n\n",
         {{"num_format", id_num_format}, {"align", "center"}}},
        {"getIntegerformat", "getIntegerformat(Book)\n--\n\n", {{"num_format", "0"}, {"align", "center"}}},
        {"getMaxrecFormat", "getMaxrecFormat(Book)\n--\n\n",
         {{"bg_color", "#FFC7CE"}, {"font_color", "#9C0006"}}},
        {"getThresholdFormat", "getThresholdFormat(Book)\n--\n\n",
         {{"bg_color", "#FF00FF"}, {"font_color", "#9C0006"}}},
    };
    return list;
}

}  // namespace

void add_format_functions(pyutil::Members& functions) {
    for (const Maker& maker : makers()) {
        const Properties* properties = &maker.properties;  // static storage
        functions.add(maker.name,
                      pyutil::function(
                          maker.name,
                          [properties](py::object Book) { return make_format(Book, *properties); },
                          maker.doc, py::scope(module()), py::arg("Book")));
    }
}

}  // namespace reportbook
