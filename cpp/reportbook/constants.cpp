// Module constants: file-type lists, the leverage comment, display names of sort fields,
// the document property table every report workbook receives, and where an installed
// VBA project is looked for.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {
// The authors shown in the document properties and the run information file.
constexpr const char* report_authors = "Corvane modelling team";
}  // namespace

void define_constants(py::module_& m) {
    m.attr("simpleRangeType") = py::list(py::make_tuple("csv", "txt"));
    m.attr("multiRangesType") = py::list(py::make_tuple("xls", "xlsx", "xlsm"));
    m.attr("levsumcomment") =
        "The sum of leverages must be an integer equal the number of parameters of the model ( %s )";
    m.attr("SUBSTITUTE_FIELD") =
        pyutil::dict_of("PRESS"_a = "VLOO score", "StdDev"_a = "RMSE", "StdDevBiasless"_a = "biasless RMSE");

    // Built through the module's own OrderedDict so the keys keep this order.
    py::object properties = m.attr("OrderedDict")();
    properties["title"] = "Graph machine demo results";
    properties["subject"] = "graph machine example";
    properties["author"] = report_authors;
    properties["company"] = "NORDAL";
    properties["category"] = "Example neuronal model or graph machine";
    properties["keywords"] = "Sample, Example, Zavorizovuri";
    properties["comments"] = "Created with Python and vx1 or Tarsil_qb";
    m.attr("gmProperties") = properties;

    // The first of these files that exists is the workbook's VBA project.
    m.attr("vbaProjectCandidates") = py::make_tuple("/vbaProject.bin", "/data/vbaProject.bin");
}

}  // namespace reportbook
