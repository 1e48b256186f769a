// The custom property table of a training run and the run information text file.
#include "reportbook/reportbook.hpp"

#include "pyutil/fastcall.hpp"

#include <algorithm>

namespace reportbook {

namespace {

using pyutil::truth;

using pyutil::interned;

// A fixed text, interned once: labels, attribute names and type texts recur on every call.
struct Text {
    py::handle h;
    explicit Text(const char* text) : h(interned(text)) {}
    PyObject* ptr() const { return h.ptr(); }
};

py::object get(py::handle object, const Text& name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.ptr());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// table[label] = (value, type): a new label goes to the end, a known one keeps its place.
void store(py::handle table, const Text& label, py::handle value, const Text& type) {
    PyObject* pair = PyTuple_Pack(2, value.ptr(), type.ptr());
    if (!pair) throw py::error_already_set();
    int failed = PyObject_SetItem(table.ptr(), label.ptr(), pair);
    Py_DECREF(pair);
    if (failed < 0) throw py::error_already_set();
}

// Reads an optional attribute: the value, or no object when the lookup fails with an
// ordinary error (that error is dropped). Other errors (KeyboardInterrupt) propagate.
py::object optional(py::handle object, const Text& name) {
    PyObject* value = nullptr;
    int found = PyObject_GetOptionalAttr(object.ptr(), name.ptr(), &value);
    if (found < 0) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(value);  // no object when there is none
}

// An optional entry: any ordinary error while reading or storing it leaves it out.
void store_guarded(py::handle table, const Text& label, py::handle options, const Text& attribute,
                   const Text& type) {
    py::object value = optional(options, attribute);
    if (!value) return;
    PyObject* pair = PyTuple_Pack(2, value.ptr(), type.ptr());
    if (!pair) throw py::error_already_set();
    int failed = PyObject_SetItem(table.ptr(), label.ptr(), pair);
    Py_DECREF(pair);
    if (failed < 0) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
    }
}

bool has_attribute(py::handle options, const Text& attribute) {
    return static_cast<bool>(optional(options, attribute));
}

py::object get_custom_dict(py::object options, py::object versionDict) {
    static const Text text("text"), number("number"), empty(""), infinite("infinite"), comma(",");
    static const Text OrderedDict_("OrderedDict"), np_("np"), isinf_("isinf"),
        SUBSTITUTE_FIELD_("SUBSTITUTE_FIELD"), callerstr_("callerstr"), hasOneOf_("hasOneOf");
    static const Text source("source"), datarange("datarange"), datafields("datafields"),
        grouplist("grouplist"), test_("test"), testrange("testrange"), testfields("testfields"),
        epochs("epochs"), initcount("initcount"), inputcount("inputcount"), seed("seed"),
        initstddev("initstddev"), leveragethreshold("leveragethreshold"), maxrec("maxrec"),
        multimaxrec("multimaxrec"), roundthreshold("roundthreshold"),
        looleveragethreshold("looleveragethreshold"), orderfield("orderfield"), caller("caller"),
        actionlist("actionlist"), bootstrapcount("bootstrapcount"),
        bootstrapinitcount("bootstrapinitcount"), bootstrapinittype("bootstrapinittype"),
        bootstrapepochs("bootstrapepochs"), bootstraptype("bootstraptype"),
        looinitcount("looinitcount"), looinittype("looinittype"), looepochs("looepochs"),
        loomaxrec("loomaxrec");
    static const Text bootstrap("bootstrap"), bootstraptest("bootstraptest"), loo("loo"),
        lootest("lootest");
    static const Text L_mark("Mark"), L_source("Source file"), L_range("Data range"),
        L_fields("Data fields"), L_groups("field groups"), L_test("Test file"),
        L_testrange("Test range"), L_testfields("Test fields"), L_epochs("Training epochs"),
        L_initcount("Training init count"), L_hidden("Hidden neurons"), L_inputs("Input count"),
        L_params("Parameter count"), L_seed("Random seed"), L_stddev("Random std-dev"),
        L_threshold("Test selection threshold"), L_best("Best trainings"), L_counts("Best counts"),
        L_roundoff("Roundoff threshold"), L_leverage("Leveragethreshold"),
        L_looleverage("Looleveragethreshold"), L_sort("Sort field"), L_call("Call type"),
        L_bscount("Bootstrapcount"), L_bsinitcount("Bootstrapinitcount"),
        L_bsinittype("Bootstrapinittype"), L_bsepochs("Bootstrapepochs"),
        L_bstype("Bootstraptype"), L_looinitcount("Looinitcount"), L_looinittype("Looittype"),
        L_looepochs("Looepochs"), L_loomaxrec("Loomaxrec");
    static const py::handle minus_one = PyLong_FromLong(-1);  // kept

    py::object table = versionDict;
    if (versionDict.is_none()) {
        PyObject* made = PyObject_CallNoArgs(get(module(), OrderedDict_).ptr());
        if (!made) throw py::error_already_set();
        table = py::reinterpret_steal<py::object>(made);
    }

    store(table, L_mark, empty.h, text);
    store(table, L_source, get(options, source), text);
    store(table, L_range, get(options, datarange), text);
    store(table, L_fields, get(options, datafields), text);
    if (has_attribute(options, grouplist)) store(table, L_groups, get(options, grouplist), text);
    py::object test = get(options, test_);
    store(table, L_test, truth(test) ? test : get(options, source), text);
    store(table, L_testrange, get(options, testrange), text);
    store(table, L_testfields, get(options, testfields), text);
    store(table, L_epochs, get(options, epochs), number);
    store(table, L_initcount, get(options, initcount), number);
    store(table, L_hidden, minus_one, number);
    store(table, L_inputs, get(options, inputcount), number);
    store(table, L_params, minus_one, number);
    store(table, L_seed, get(options, seed), number);
    store(table, L_stddev, get(options, initstddev), number);

    py::object isinf = get(get(module(), np_), isinf_);
    py::object threshold = get(options, leveragethreshold);
    PyObject* infinite_test = PyObject_CallOneArg(isinf.ptr(), threshold.ptr());
    if (!infinite_test) throw py::error_already_set();
    bool is_infinite = truth(infinite_test);  // numpy's bool; an array fails here as in Python
    Py_DECREF(infinite_test);
    if (is_infinite)
        store(table, L_threshold, infinite.h, text);
    else
        store(table, L_threshold, threshold, number);

    store(table, L_best, get(options, maxrec), number);
    py::object counts = get(options, multimaxrec);
    if (py::len(counts) > 1) {
        py::list texts;
        for (py::handle item : counts) texts.append(py::str(item));
        PyObject* joined = PyUnicode_Join(comma.ptr(), texts.ptr());
        if (!joined) throw py::error_already_set();
        store(table, L_counts, py::reinterpret_steal<py::object>(joined), text);
    }
    store_guarded(table, L_roundoff, options, roundthreshold, number);
    store_guarded(table, L_leverage, options, leveragethreshold, number);
    store_guarded(table, L_looleverage, options, looleveragethreshold, number);

    py::object substitute = get(module(), SUBSTITUTE_FIELD_);
    py::object field = get(options, orderfield);
    PyObject* shown = PyObject_GetItem(substitute.ptr(), field.ptr());
    py::object sortfield;
    if (shown) {
        sortfield = py::reinterpret_steal<py::object>(shown);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();  // a field without display name is shown as it is
        sortfield = field;
    } else {
        throw py::error_already_set();
    }
    store(table, L_sort, sortfield, text);
    py::object callerstr = get(module(), callerstr_);
    PyObject* call_type = PyObject_CallOneArg(callerstr.ptr(), get(options, caller).ptr());
    if (!call_type) throw py::error_already_set();
    store(table, L_call, py::reinterpret_steal<py::object>(call_type), text);

    auto has_one_of = [&](const Text& first, const Text& second) {
        py::object function = get(module(), hasOneOf_);
        py::object actions = get(options, actionlist);
        py::list candidates(2);
        PyList_SET_ITEM(candidates.ptr(), 0, py::reinterpret_borrow<py::object>(first.h).release().ptr());
        PyList_SET_ITEM(candidates.ptr(), 1, py::reinterpret_borrow<py::object>(second.h).release().ptr());
        return truth(function(actions, candidates));
    };
    if (has_one_of(bootstrap, bootstraptest)) {
        store(table, L_bscount, get(options, bootstrapcount), number);
        store(table, L_bsinitcount, get(options, bootstrapinitcount), number);
        store(table, L_bsinittype, get(options, bootstrapinittype), number);
        store(table, L_bsepochs, get(options, bootstrapepochs), number);
        store(table, L_bstype, get(options, bootstraptype), number);
    }
    if (has_one_of(loo, lootest)) {
        store(table, L_looinitcount, get(options, looinitcount), number);
        store(table, L_looinittype, get(options, looinittype), number);
        store(table, L_looepochs, get(options, looepochs), number);
        store(table, L_loomaxrec, get(options, loomaxrec), number);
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
    if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2)
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0)),
                py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 1))};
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

// "<name>: <value>", each in its printable form (str), as "%s: %s" gives it.
py::object line(py::handle name, py::handle value) {
    static const Text separator(": ");
    py::object left = py::reinterpret_steal<py::object>(PyObject_Str(name.ptr()));
    if (!left) throw py::error_already_set();
    py::object right = py::reinterpret_steal<py::object>(PyObject_Str(value.ptr()));
    if (!right) throw py::error_already_set();
    // One text of the right size, filled piece by piece.
    Py_ssize_t a = PyUnicode_GET_LENGTH(left.ptr()), b = PyUnicode_GET_LENGTH(right.ptr());
    Py_UCS4 widest = std::max(PyUnicode_MAX_CHAR_VALUE(left.ptr()), PyUnicode_MAX_CHAR_VALUE(right.ptr()));
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_New(a + 2 + b, std::max<Py_UCS4>(widest, 127)));
    if (!text) throw py::error_already_set();
    if (PyUnicode_CopyCharacters(text.ptr(), 0, left.ptr(), 0, a) < 0 ||
        PyUnicode_CopyCharacters(text.ptr(), a, separator.ptr(), 0, 2) < 0 ||
        PyUnicode_CopyCharacters(text.ptr(), a + 2, right.ptr(), 0, b) < 0)
        throw py::error_already_set();
    return text;
}

// Calls `each(item)` for every item of mapping.items(), in the mapping's order.
template <typename Each>
void for_items(py::handle mapping, Each each) {
    static const Text items("items");
    PyObject* self[] = {mapping.ptr()};
    py::object view = py::reinterpret_steal<py::object>(
        PyObject_VectorcallMethod(items.ptr(), self, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!view) throw py::error_already_set();
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(view.ptr()));
    if (!it) throw py::error_already_set();
    while (PyObject* item = PyIter_Next(it.ptr())) each(py::reinterpret_steal<py::object>(item));
    if (PyErr_Occurred()) throw py::error_already_set();
}

void append(py::list& lines, py::object line) {
    if (PyList_Append(lines.ptr(), line.ptr()) < 0) throw py::error_already_set();
}

py::object create_file_info(py::object filename, py::object gmProperties,
                            py::object gmCustomProperties) {
    static const Text empty(""), newline("\n");
    static const py::handle zero = PyLong_FromLong(0);  // kept
    py::list lines;
    for_items(gmProperties, [&](py::object item) {
        auto [key, value] = unpack_pair(item);
        append(lines, line(key, value));
    });
    append(lines, py::reinterpret_borrow<py::object>(empty.h));
    for_items(gmCustomProperties, [&](py::object item) {
        auto [label, pair] = unpack_pair(item);
        PyObject* value = PyObject_GetItem(pair.ptr(), zero.ptr());
        if (!value) throw py::error_already_set();
        append(lines, line(label, py::reinterpret_steal<py::object>(value)));
    });
    PyObject* joined = PyUnicode_Join(newline.ptr(), lines.ptr());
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
    py::object scope = module();
    functions.add("getCustomDict",
                  pyutil::fast_function("getCustomDict", "getCustomDict(options, versionDict=None)\n--\n\n",
                                        scope, {"options", {"versionDict", py::none()}},
                                        &get_custom_dict));
    functions.add("createFileInfo",
                  pyutil::fast_function(
                      "createFileInfo", "createFileInfo(filename, gmProperties, gmCustomProperties)\n--\n\n",
                      scope, {"filename", "gmProperties", "gmCustomProperties"}, &create_file_info));
}

}  // namespace reportbook
