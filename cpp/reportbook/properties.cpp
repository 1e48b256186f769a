// The custom property table of a training run and the run information text file.
#include "reportbook/reportbook.hpp"

namespace reportbook {

namespace {

bool truth(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// table[label] = (value, type): a new label goes to the end, a known one keeps its place.
void store(py::handle table, const char* label, py::handle value, const char* type) {
    py::tuple pair = py::make_tuple(py::reinterpret_borrow<py::object>(value), type);
    if (PyObject_SetItem(table.ptr(), py::str(label).ptr(), pair.ptr()) < 0)
        throw py::error_already_set();
}

// An optional entry: any ordinary error while reading or storing it leaves it out.
void store_guarded(py::handle table, const char* label, py::handle options, const char* attribute) {
    try {
        py::object value = options.attr(attribute);
        store(table, label, value, "number");
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
    }
}

bool has_attribute(py::handle options, const char* attribute) {
    try {
        py::object value = options.attr(attribute);  // an accessor only looks up when read
        return true;
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
        return false;
    }
}

py::object get_custom_dict(py::object options, py::object versionDict) {
    py::object table = versionDict.is_none() ? mod_attr("OrderedDict")() : versionDict;

    store(table, "Mark", py::str(""), "text");
    store(table, "Source file", options.attr("source"), "text");
    store(table, "Data range", options.attr("datarange"), "text");
    store(table, "Data fields", options.attr("datafields"), "text");
    if (has_attribute(options, "grouplist"))
        store(table, "field groups", options.attr("grouplist"), "text");
    py::object test = options.attr("test");
    store(table, "Test file", truth(test) ? test : py::object(options.attr("source")), "text");
    store(table, "Test range", options.attr("testrange"), "text");
    store(table, "Test fields", options.attr("testfields"), "text");
    store(table, "Training epochs", options.attr("epochs"), "number");
    store(table, "Training init count", options.attr("initcount"), "number");
    store(table, "Hidden neurons", py::int_(-1), "number");
    store(table, "Input count", options.attr("inputcount"), "number");
    store(table, "Parameter count", py::int_(-1), "number");
    store(table, "Random seed", options.attr("seed"), "number");
    store(table, "Random std-dev", options.attr("initstddev"), "number");

    py::object threshold = options.attr("leveragethreshold");
    if (truth(mod_attr("np").attr("isinf")(threshold)))
        store(table, "Test selection threshold", py::str("infinite"), "text");
    else
        store(table, "Test selection threshold", threshold, "number");

    store(table, "Best trainings", options.attr("maxrec"), "number");
    py::object multimaxrec = options.attr("multimaxrec");
    if (py::len(multimaxrec) > 1) {
        py::list texts;
        for (py::handle item : multimaxrec) texts.append(py::str(item));
        PyObject* joined = PyUnicode_Join(py::str(",").ptr(), texts.ptr());
        if (!joined) throw py::error_already_set();
        store(table, "Best counts", py::reinterpret_steal<py::object>(joined), "text");
    }
    store_guarded(table, "Roundoff threshold", options, "roundthreshold");
    store_guarded(table, "Leveragethreshold", options, "leveragethreshold");
    store_guarded(table, "Looleveragethreshold", options, "looleveragethreshold");

    py::object orderfield = options.attr("orderfield");
    PyObject* shown = PyObject_GetItem(mod_attr("SUBSTITUTE_FIELD").ptr(), orderfield.ptr());
    py::object sortfield;
    if (shown) {
        sortfield = py::reinterpret_steal<py::object>(shown);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();  // a field without display name is shown as it is
        sortfield = orderfield;
    } else {
        throw py::error_already_set();
    }
    store(table, "Sort field", sortfield, "text");
    store(table, "Call type", mod_attr("callerstr")(options.attr("caller")), "text");

    py::object has_one_of = mod_attr("hasOneOf");
    py::list bootstrap_actions;
    bootstrap_actions.append("bootstrap");
    bootstrap_actions.append("bootstraptest");
    if (truth(has_one_of(options.attr("actionlist"), bootstrap_actions))) {
        store(table, "Bootstrapcount", options.attr("bootstrapcount"), "number");
        store(table, "Bootstrapinitcount", options.attr("bootstrapinitcount"), "number");
        store(table, "Bootstrapinittype", options.attr("bootstrapinittype"), "number");
        store(table, "Bootstrapepochs", options.attr("bootstrapepochs"), "number");
        store(table, "Bootstraptype", options.attr("bootstraptype"), "number");
    }
    py::list loo_actions;
    loo_actions.append("loo");
    loo_actions.append("lootest");
    if (truth(mod_attr("hasOneOf")(options.attr("actionlist"), loo_actions))) {
        store(table, "Looinitcount", options.attr("looinitcount"), "number");
        store(table, "Looittype", options.attr("looinittype"), "number");
        store(table, "Looepochs", options.attr("looepochs"), "number");
        store(table, "Loomaxrec", options.attr("loomaxrec"), "number");
    }
    return table;
}

// `open` as the module body would see it: a module-level name first, then the built-in.
py::object open_function() {
    py::module_& m = module();
    if (py::hasattr(m, "open")) return m.attr("open");
    return py::module_::import("builtins").attr("open");
}

// `key, value = item`, as a for loop over items() unpacks it.
std::pair<py::object, py::object> unpack_pair(py::handle item) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(item.ptr()));
    if (!it) throw py::error_already_set();
    py::object parts[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(it.ptr());
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw py::error_already_set();
        }
        parts[i] = py::reinterpret_steal<py::object>(next);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        pyutil::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {parts[0], parts[1]};
}

py::object create_file_info(py::object filename, py::object gmProperties,
                            py::object gmCustomProperties) {
    const py::str separator(": ");
    py::list lines;
    for (py::handle item : gmProperties.attr("items")()) {
        auto [key, value] = unpack_pair(item);
        lines.append(py::str(key) + separator + py::str(value));
    }
    lines.append(py::str(""));
    for (py::handle item : gmCustomProperties.attr("items")()) {
        auto [label, pair] = unpack_pair(item);
        PyObject* value = PyObject_GetItem(pair.ptr(), py::int_(0).ptr());
        if (!value) throw py::error_already_set();
        lines.append(py::str(label) + separator +
                     py::str(py::reinterpret_steal<py::object>(value)));
    }
    PyObject* joined = PyUnicode_Join(py::str("\n").ptr(), lines.ptr());
    if (!joined) throw py::error_already_set();
    py::str text = py::reinterpret_steal<py::str>(joined);

    if (truth(filename)) {
        py::object file = open_function()(filename, "w");
        try {
            file.attr("write")(text);
        } catch (py::error_already_set&) {
            file.attr("close")();  // closed also when the write fails; its error is reported
            throw;
        }
        file.attr("close")();
    }
    return std::move(text);
}

}  // namespace

void add_property_functions(pyutil::Members& functions) {
    functions.add("getCustomDict",
                  pyutil::function("getCustomDict", &get_custom_dict,
                                   "getCustomDict(options, versionDict=None)\n--\n\n",
                                   py::scope(module()), py::arg("options"),
                                   py::arg("versionDict") = py::none()));
    functions.add("createFileInfo",
                  pyutil::function("createFileInfo", &create_file_info,
                                   "createFileInfo(filename, gmProperties, gmCustomProperties)\n--\n\n",
                                   py::scope(module()), py::arg("filename"),
                                   py::arg("gmProperties"), py::arg("gmCustomProperties")));
}

}  // namespace reportbook
