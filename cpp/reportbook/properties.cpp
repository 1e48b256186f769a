// The custom property table of a training run and the run information text file.
//
// Both are also called on their own, often: the labels, option names and texts they use
// are interned once, where they are used, instead of being made anew on every call.
#include "reportbook/reportbook.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

namespace reportbook {

namespace {

using pyutil::interned;
using pyutil::truth;

// Table rows copied from the run options as they are: (label, option name).
using Rows = std::vector<std::pair<py::handle, py::handle>>;

Rows rows(std::initializer_list<std::pair<const char*, const char*>> texts) {
    Rows made;
    for (const auto& [label, name] : texts) made.emplace_back(interned(label), interned(name));
    return made;
}

py::object getCustomDict(py::object options, py::object versionDict) {
    static const py::handle text = interned("text"), number = interned("number"), empty = interned(""),
                            infinite = interned("infinite"), comma = interned(","), join = interned("join");
    static const py::handle OrderedDict = interned("OrderedDict"), np = interned("np"), isinf = interned("isinf"),
                            SUBSTITUTE_FIELD = interned("SUBSTITUTE_FIELD"), callerstr = interned("callerstr"),
                            hasOneOf = interned("hasOneOf");
    static const py::handle source = interned("source"), grouplist = interned("grouplist"), test = interned("test"),
                            leveragethreshold = interned("leveragethreshold"),
                            multimaxrec = interned("multimaxrec"), orderfield = interned("orderfield"),
                            caller = interned("caller"), actionlist = interned("actionlist"),
                            bootstrap = interned("bootstrap"), bootstraptest = interned("bootstraptest"),
                            loo = interned("loo"), lootest = interned("lootest");
    static const py::handle mark_label = interned("Mark"), groups_label = interned("field groups"),
                            test_label = interned("Test file"), hidden_label = interned("Hidden neurons"),
                            params_label = interned("Parameter count"),
                            threshold_label = interned("Test selection threshold"),
                            counts_label = interned("Best counts"), sort_label = interned("Sort field"),
                            call_label = interned("Call type");
    static const Rows data =
        rows({{"Source file", "source"}, {"Data range", "datarange"}, {"Data fields", "datafields"}});
    static const Rows tests = rows({{"Test range", "testrange"}, {"Test fields", "testfields"}});
    static const Rows trainings = rows({{"Training epochs", "epochs"}, {"Training init count", "initcount"}});
    static const Rows inputs = rows({{"Input count", "inputcount"}});
    static const Rows randoms = rows({{"Random seed", "seed"}, {"Random std-dev", "initstddev"}});
    static const Rows best = rows({{"Best trainings", "maxrec"}});
    static const Rows optional_rows = rows({{"Roundoff threshold", "roundthreshold"},
                                            {"Leveragethreshold", "leveragethreshold"},
                                            {"Looleveragethreshold", "looleveragethreshold"}});
    static const Rows bootstraps = rows({{"Bootstrapcount", "bootstrapcount"},
                                         {"Bootstrapinitcount", "bootstrapinitcount"},
                                         {"Bootstrapinittype", "bootstrapinittype"},
                                         {"Bootstrapepochs", "bootstrapepochs"},
                                         {"Bootstraptype", "bootstraptype"}});
    static const Rows loos = rows({{"Looinitcount", "looinitcount"}, {"Looittype", "looinittype"},
                                   {"Looepochs", "looepochs"}, {"Loomaxrec", "loomaxrec"}});

    py::object table = versionDict.is_none() ? pyutil::call(global(OrderedDict)) : versionDict;
    // table[label] = (value, type): a new label goes to the end, a known one keeps its
    // place. Each row is stored as it is read, so an error keeps the rows before it.
    auto store = [&table](py::handle label, py::handle value, py::handle type) {
        table[label] = py::make_tuple(value, type);
    };
    auto copy = [&](const Rows& copied, py::handle type) {
        for (const auto& [label, name] : copied) store(label, options.attr(name), type);
    };

    store(mark_label, empty, text);
    copy(data, text);
    if (pyutil::has_attr(options, grouplist, PyExc_Exception)) store(groups_label, options.attr(grouplist), text);
    py::object test_file = options.attr(test);
    store(test_label, truth(test_file) ? test_file : py::object(options.attr(source)), text);
    copy(tests, text);
    copy(trainings, number);
    store(hidden_label, py::int_(-1), number);
    copy(inputs, number);
    store(params_label, py::int_(-1), number);
    copy(randoms, number);

    py::object is_infinite = global(np).attr(isinf);
    py::object threshold = options.attr(leveragethreshold);
    // numpy's bool; an array fails here as in Python
    if (truth(pyutil::call(is_infinite, threshold)))
        store(threshold_label, infinite, text);
    else
        store(threshold_label, threshold, number);

    copy(best, number);
    py::object counts = options.attr(multimaxrec);
    if (py::len(counts) > 1) {
        py::list shown;
        for (py::handle count : counts) shown.append(pyutil::str(count));
        store(counts_label, pyutil::call_method(comma, join, shown), text);
    }
    // Optional rows: any ordinary error while reading or storing one leaves it out.
    for (const auto& [label, name] : optional_rows) {
        py::object value = pyutil::get_optional_attr(options, name, PyExc_Exception);
        if (!value) continue;
        try {
            store(label, value, number);
        } catch (py::error_already_set& e) {
            if (!pyutil::is_plain_exception(e)) throw;
        }
    }

    py::object substitute = global(SUBSTITUTE_FIELD);
    py::object field = options.attr(orderfield);
    py::object sortfield;
    try {
        sortfield = pyutil::item(substitute, field);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyError)) throw;
        sortfield = field;  // a field without display name is shown as it is
    }
    store(sort_label, sortfield, text);
    py::object describe_caller = global(callerstr);
    store(call_label, pyutil::call(describe_caller, py::object(options.attr(caller))), text);

    // hasOneOf(options.actionlist, [first, second]), a new list for each call
    auto has_one_of = [&](py::handle first, py::handle second) {
        py::object function = global(hasOneOf);
        py::object actions = options.attr(actionlist);
        py::list candidates;
        candidates.append(first);
        candidates.append(second);
        return truth(pyutil::call(function, actions, candidates));
    };
    if (has_one_of(bootstrap, bootstraptest)) copy(bootstraps, number);
    if (has_one_of(loo, lootest)) copy(loos, number);
    return table;
}

py::object createFileInfo(py::object filename, py::object gmProperties, py::object gmCustomProperties) {
    static const py::handle separator = interned(": "), newline = interned("\n"), empty = interned(""),
                            items = interned("items"), join = interned("join");
    // One line "<name>: <value>" per entry, each part in its printable form (str) as
    // "%s: %s" gives it, the lines joined by "\n": all parts go in one list, joined once.
    py::list parts;
    bool first = true;
    auto add_line = [&](py::handle name, py::handle value) {
        if (!first) parts.append(newline);
        first = false;
        parts.append(pyutil::str(name));
        parts.append(separator);
        parts.append(pyutil::str(value));
    };
    for (py::handle item : pyutil::call_method(gmProperties, items)) {
        auto [name, value] = pyutil::unpack<2>(item);
        add_line(name, value);
    }
    if (!first) parts.append(newline);  // the empty line between the two tables
    first = false;
    for (py::handle item : pyutil::call_method(gmCustomProperties, items)) {
        auto [label, entry] = pyutil::unpack<2>(item);
        add_line(label, pyutil::item(entry, 0));
    }
    py::str text = pyutil::call_method(empty, join, parts);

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
