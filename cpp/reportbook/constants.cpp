// Module constants: file-type lists, the leverage comment, display names of sort fields
// and the document property table every report workbook receives.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {
// The authors shown in the document properties and the run information file.
constexpr const char* report_authors = "Corvane modelling team";
}  // namespace

void register_constants(py::module_& m) {
    py::list simple;
    simple.append("csv");
    simple.append("txt");
    m.attr("simpleRangeType") = simple;

    py::list multi;
    multi.append("xls");
    multi.append("xlsx");
    multi.append("xlsm");
    m.attr("multiRangesType") = multi;

    m.attr("levsumcomment") =
        "The sum of leverages must be an integer equal the number of parameters of the model ( %s )";

    py::dict substitute;
    substitute["PRESS"] = "VLOO score";
    substitute["StdDev"] = "RMSE";
    substitute["StdDevBiasless"] = "biasless RMSE";
    m.attr("SUBSTITUTE_FIELD") = substitute;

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
}

}  // namespace reportbook
