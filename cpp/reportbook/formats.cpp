// The cell formats of the result sheets. Every call adds a new format to the workbook,
// so sheets never share a format object.
#include "reportbook/reportbook.hpp"

#include <utility>
#include <vector>

namespace reportbook {

namespace {

using Properties = std::vector<std::pair<const char*, const char*>>;

// A literal number sign in front of the whole number: 7 shows as #7.
constexpr const char* id_num_format = "\"#\"0";

const std::pair<const char*, Properties> makers[] = {
    {"getLevFormat", {{"num_format", "0.00"}, {"align", "center"}}},
    {"getResFormat", {{"num_format", "0.00"}, {"align", "center"}}},
    {"getRoundoffFormat", {{"num_format", "0.00E+00"}, {"align", "center"}}},
    {"getMeasuredFormat", {{"align", "center"}}},
    {"getTextCenteredFormat", {{"align", "center"}}},
    {"getIDformat", {{"num_format", id_num_format}, {"align", "center"}}},
    {"getIntegerformat", {{"num_format", "0"}, {"align", "center"}}},
    {"getMaxrecFormat", {{"bg_color", "#FFC7CE"}, {"font_color", "#9C0006"}}},
    {"getThresholdFormat", {{"bg_color", "#FF00FF"}, {"font_color", "#9C0006"}}},
};

}  // namespace

void define_formats(pyutil::Definitions& defs) {
    for (const auto& [name, properties] : makers) {
        // The properties in their order, kept as the model every call copies: the library
        // may keep or change the dictionary it is given.
        py::dict model;
        for (const auto& [key, value] : properties)
            pyutil::dict_set(model, pyutil::interned(key), pyutil::interned(value));
        defs.function(name, {"Book"}, [model](const py::handle* args) -> py::object {
            return args[0].attr("add_format")(pyutil::dict_copy(model));
        });
    }
}

}  // namespace reportbook
