// The developer self-test: reads the xls workbook shipped beside the module and prints
// the results of the main read operations, in a fixed order, on standard output.
// An extension module cannot be run with `python -m`, so the test is also a module
// function (`_selftest`) that the package's launcher calls.
#include "excel/excel.hpp"

namespace excel {

namespace {

const char* const sample_folder = "samples";
const char* const sample_name = "selftest.xls";
const char* const test_range = "$A$1:$C$110";

template <typename... Args>
void say(Args&&... args) {
    py::module_::import("builtins").attr("print")(std::forward<Args>(args)...);
}

// The shipped workbook, beside the module file; a module without a file yet (its body
// still running as the main program) is looked for in the package's folder.
py::object sample_path(py::module_& m) {
    py::object os = m.attr("os");
    py::object folder;
    if (pyutil::has_attr(m, "__file__")) {
        folder = os.attr("path").attr("dirname")(m.attr("__file__"));
    } else {
        std::string name = py::str(m.attr("__name__"));
        auto dot = name.rfind('.');
        std::string package = dot == std::string::npos ? "corvane.velder.datareader" : name.substr(0, dot);
        folder = py::module_::import(package.c_str()).attr("__path__")[py::int_(0)];
    }
    return os.attr("path").attr("join")(folder, sample_folder, sample_name);
}

void selftest() {
    py::module_& m = module();
    say(global("cellindexes")("$A$1"));

    py::object source = global("ExcelXP")(sample_path(m), py::arg("load") = true);
    for (py::handle name : source.attr("range_names")()) {
        py::object nobj = pyutil::item(source.attr("get_named_range")(name), 0);
        say("name", nobj.attr("name"));
        say("area2d", nobj.attr("area2d")());
    }

    py::object first = pyutil::item(source.attr("get_data_ranges")(), 0);
    say(global("get_range_indexes")(pyutil::item(first, 1)));
    say();

    py::object fields = source.attr("get_field_list")(test_range, true);
    say(pyutil::item(fields, 0));

    py::list datafmt;
    datafmt.append(0);
    datafmt.append(2);
    datafmt.append(1);
    // the method is found before the count is read, as the statement in Python would: a
    // source whose lookups have effects (a test's stand-in) sees that order
    py::object iter_data = source.attr("iterData");
    py::object skipline = pyutil::item(fields, 1);
    py::object rows = iter_data(test_range, py::arg("datafmt") = datafmt, py::arg("skipline") = skipline);
    long long count = 0;
    for (py::handle row : rows) say(count++, row);
}

}  // namespace

void define_selftest(pyutil::Definitions& defs) {
    defs.function("_selftest", {}, &selftest,
                  "Read the shipped test workbook and print what the main read operations give.");
}

void run_selftest() { selftest(); }

}  // namespace excel
