// The custom property table of a training run and the run information text file.
#include "reportbook/reportbook.hpp"

#include <initializer_list>

namespace reportbook {

namespace {

using pyutil::truth;

// A table row copied from the run options as it is.
struct Row {
    const char* label;
    const char* option;
};

py::object getCustomDict(py::object options, py::object versionDict) {
    py::object table = versionDict.is_none() ? global("OrderedDict")() : versionDict;
    // table[label] = (value, type): a new label goes to the end, a known one keeps its
    // place. Each row is stored as it is read, so an error keeps the rows before it.
    // Labels, types and option names are the table's texts, as interned str.
    using pyutil::literal;
    auto store = [&table](const char* label, py::handle value, const char* type) {
        table[literal(label)] = py::make_tuple(value, literal(type));
    };
    auto copy = [&](std::initializer_list<Row> rows, const char* type) {
        for (const Row& row : rows) store(row.label, options.attr(literal(row.option)), type);
    };

    store("Mark", py::str(""), "text");
    copy({{"Source file", "source"}, {"Data range", "datarange"}, {"Data fields", "datafields"}}, "text");
    if (pyutil::has_attr(options, "grouplist", PyExc_Exception))
        store("field groups", options.attr("grouplist"), "text");
    py::object test_file = options.attr("test");
    store("Test file", truth(test_file) ? test_file : py::object(options.attr("source")), "text");
    copy({{"Test range", "testrange"}, {"Test fields", "testfields"}}, "text");
    copy({{"Training epochs", "epochs"}, {"Training init count", "initcount"}}, "number");
    store("Hidden neurons", py::int_(-1), "number");
    copy({{"Input count", "inputcount"}}, "number");
    store("Parameter count", py::int_(-1), "number");
    copy({{"Random seed", "seed"}, {"Random std-dev", "initstddev"}}, "number");

    py::object is_infinite = global("np").attr("isinf");
    py::object threshold = options.attr("leveragethreshold");
    // numpy's bool; an array fails here as in Python
    if (truth(is_infinite(threshold)))
        store("Test selection threshold", py::str("infinite"), "text");
    else
        store("Test selection threshold", threshold, "number");

    copy({{"Best trainings", "maxrec"}}, "number");
    py::object counts = options.attr("multimaxrec");
    if (py::len(counts) > 1) {
        py::list shown;
        for (py::handle count : counts) shown.append(pyutil::str(count));
        store("Best counts", py::str(",").attr("join")(shown), "text");
    }
    // Optional rows: any ordinary error while reading or storing one leaves it out.
    for (const Row& row : {Row{"Roundoff threshold", "roundthreshold"}, Row{"Leveragethreshold", "leveragethreshold"},
                           Row{"Looleveragethreshold", "looleveragethreshold"}}) {
        py::object value = pyutil::get_optional_attr(options, literal(row.option), PyExc_Exception);
        if (!value) continue;
        try {
            store(row.label, value, "number");
        } catch (py::error_already_set& e) {
            if (!pyutil::is_plain_exception(e)) throw;
        }
    }

    py::object substitute = global("SUBSTITUTE_FIELD");
    py::object field = options.attr("orderfield");
    py::object sortfield;
    try {
        sortfield = pyutil::item(substitute, field);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        sortfield = field;  // a field without display name is shown as it is
    }
    store("Sort field", sortfield, "text");
    py::object describe_caller = global("callerstr");
    store("Call type", describe_caller(options.attr("caller")), "text");

    // hasOneOf(options.actionlist, [first, second]), a new list for each call
    auto has_one_of = [&](const char* first, const char* second) {
        py::object function = global("hasOneOf");
        py::object actions = options.attr("actionlist");
        py::list candidates;
        candidates.append(first);
        candidates.append(second);
        return truth(function(actions, candidates));
    };
    if (has_one_of("bootstrap", "bootstraptest"))
        copy({{"Bootstrapcount", "bootstrapcount"},
              {"Bootstrapinitcount", "bootstrapinitcount"},
              {"Bootstrapinittype", "bootstrapinittype"},
              {"Bootstrapepochs", "bootstrapepochs"},
              {"Bootstraptype", "bootstraptype"}},
             "number");
    if (has_one_of("loo", "lootest"))
        copy({{"Looinitcount", "looinitcount"}, {"Looittype", "looinittype"}, {"Looepochs", "looepochs"},
              {"Loomaxrec", "loomaxrec"}},
             "number");
    return table;
}

py::object createFileInfo(py::object filename, py::object gmProperties, py::object gmCustomProperties) {
    // One line "<name>: <value>" per entry, each part in its printable form (str) as
    // "%s: %s" gives it, the lines joined by "\n": all parts go in one list, joined once.
    py::str separator(": "), newline("\n");
    py::list parts;
    bool first = true;
    auto add_line = [&](py::handle name, py::handle value) {
        if (!first) parts.append(newline);
        first = false;
        parts.append(pyutil::str(name));
        parts.append(separator);
        parts.append(pyutil::str(value));
    };
    for (py::handle item : gmProperties.attr("items")()) {
        auto [name, value] = pyutil::unpack<2>(item);
        add_line(name, value);
    }
    if (!first) parts.append(newline);  // the empty line between the two tables
    first = false;
    for (py::handle item : gmCustomProperties.attr("items")()) {
        auto [label, entry] = pyutil::unpack<2>(item);
        add_line(label, pyutil::item(entry, 0));
    }
    py::str text = py::str("").attr("join")(parts);

    if (truth(filename)) {
        py::object file = global("open")(filename, "w");
        try {
            file.attr("write")(text);
        } catch (py::error_already_set&) {
            file.attr("close")();  // closed also when the write fails; its error is reported
            throw;
        }
        file.attr("close")();
    }
    return text;
}

}  // namespace

void define_properties(pyutil::Definitions& defs) {
    defs.function("getCustomDict", {"options", {"versionDict", py::none()}}, &getCustomDict);
    defs.function("createFileInfo", {"filename", "gmProperties", "gmCustomProperties"}, &createFileInfo);
}

}  // namespace reportbook
