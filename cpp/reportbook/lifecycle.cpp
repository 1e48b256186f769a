// The life of a report workbook: properties and the hidden "Utilities" sheet
// (initiateExcelWriter), the enrichment of a training workbook's seven sheet slots
// (enrichExcelFile) and of a recap workbook (enrichRecapExcelFile), and the road that
// finishes a training run's workbook (finishExcel).
//
// Every helper, sheet writer and chart builder is looked up in the module at call
// time, so a replacement made by a caller or a test is the one that runs.
#include "reportbook/reportbook.hpp"

#include "pyutil/fastcall.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace reportbook {

namespace {

// ---------------------------------------------------------------------------
// Small Python operations, with the interpreter's own semantics and messages.

using pyutil::add;
using pyutil::contains;
using pyutil::steal;
using pyutil::truth;

bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `text % value`
py::object percent(const char* text, py::handle value) {
    py::str fmt(text);
    return steal(PyNumber_Remainder(fmt.ptr(), value.ptr()));
}

py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
py::object floordiv(py::handle a, py::handle b) {
    return steal(PyNumber_FloorDivide(a.ptr(), b.ptr()));
}

py::object item(py::handle container, py::handle key) {
    return steal(PyObject_GetItem(container.ptr(), key.ptr()));
}

void set_item(py::handle container, const char* key, py::handle value) {
    py::str k(key);
    if (PyObject_SetItem(container.ptr(), k.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

py::tuple pair(py::handle value, const char* type_text) {
    return py::make_tuple(py::reinterpret_borrow<py::object>(value), py::str(type_text));
}


using pyutil::unpack;

// The float value of a real number other than a text, when it has one; used to tell
// infinite and undefined numbers apart. Anything without a float form gives false.
bool as_double(py::handle value, double& out) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return false;
    if (PyLong_Check(value.ptr())) return false;  // whole numbers are always finite
    if (!PyNumber_Check(value.ptr())) return false;
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    out = d;
    return true;
}

const char* non_finite_text(double d) {
    if (std::isnan(d)) return "nan";
    return d > 0 ? "inf" : "-inf";
}

// The permission bits a new file gets with mode 0o666 under this process's umask.
// The umask is read without changing it where the system shows it.
unsigned int file_mode_666() {
    unsigned int mask = 0;
    bool found = false;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (status && std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            try {
                mask = static_cast<unsigned int>(std::stoul(line.substr(6), nullptr, 8));
                found = true;
            } catch (const std::exception&) {
            }
            break;
        }
    }
    if (!found) {
        mode_t old = ::umask(0);
        ::umask(old);
        mask = static_cast<unsigned int>(old);
    }
    return 0666u & ~mask;
}

py::object os_path(const char* name) { return mod_attr("os").attr("path").attr(name); }

// ---------------------------------------------------------------------------
// initiateExcelWriter

const char* const initiate_doc =
    "initiateExcelWriter(excelwriter, modeldic, gmCustomProperties, origin='', recap=False)\n--\n\n";

// One cell of a sequence item: texts and numbers are written, anything else is not.
bool is_number(py::handle v) { return PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()); }

void write_sequence(py::handle utility, py::handle row, py::handle value) {
    py::object write_string = utility.attr("write_string");
    py::object write_number = utility.attr("write_number");
    long ind2 = 2;
    long index = 0;
    for (py::handle valloc : value) {
        py::int_ col(2 + index);
        if (is_number(valloc)) {
            write_number(row, col, valloc);
        } else if (PyUnicode_Check(valloc.ptr())) {
            write_string(row, col, valloc);
        } else if (PyList_Check(valloc.ptr())) {
            // A list item is spread over its own columns and closed by "|".
            for (py::handle valloc3 : valloc) {
                if (PyUnicode_Check(valloc3.ptr()))
                    write_string(row, py::int_(ind2), valloc3);
                else if (is_number(valloc3))
                    write_number(row, py::int_(ind2), valloc3);
                ++ind2;
            }
            write_string(row, py::int_(ind2), "|");
            ++ind2;
        } else {
            // Other items are best effort: a value the sheet cannot take stays empty.
            try {
                utility.attr("write")(row, col, valloc);
            } catch (py::error_already_set& e) {
                if (!pyutil::is_plain_exception(e)) throw;
            }
        }
        ++index;
    }
}

void write_utility_value(py::handle utility, long r, py::handle value, py::handle vtype) {
    py::int_ row(r);
    py::int_ col(2);
    if (vtype.equal(py::str("text"))) {
        if (PyUnicode_Check(value.ptr()))
            utility.attr("write_string")(row, col, value);
        else
            write_sequence(utility, row, value);
    } else if (vtype.equal(py::str("number"))) {
        double d = 0;
        if (truth(mod_attr("np").attr("isinf")(value))) {
            utility.attr("write_string")(row, col, "inf");
        } else if (as_double(value, d) && std::isnan(d)) {
            // The sheet takes no undefined number; show it as the text it prints as.
            utility.attr("write_string")(row, col, "nan");
        } else {
            utility.attr("write_number")(row, col, value);
        }
    } else {
        utility.attr("write")(row, col, value);
    }
}

// The custom property of one table entry. The file's property part holds no
// infinite or undefined number and no sequence, so those are recorded as text.
void set_custom_property(py::handle excelwriter, py::handle key, py::handle value,
                         py::handle vtype) {
    py::object recorded = py::reinterpret_borrow<py::object>(value);
    py::object rtype = py::reinterpret_borrow<py::object>(vtype);
    double d = 0;
    if (vtype.equal(py::str("number")) && as_double(value, d) && !std::isfinite(d)) {
        recorded = py::str(non_finite_text(d));
        rtype = py::str("text");
    } else if (vtype.equal(py::str("text")) && !PyUnicode_Check(value.ptr())) {
        recorded = py::str(value);
    }
    excelwriter.attr("book").attr("set_custom_property")(key, recorded, rtype);
}

void update_table(py::handle modeldic, py::handle table, bool recap) {
    if (!recap) {
        set_item(table, "Hidden neurons", pair(item(modeldic, py::str("hidden")), "number"));
        set_item(table, "Parameter count", pair(item(modeldic, py::str("paramCount")), "number"));
        if (contains(modeldic, py::str("config")))
            set_item(table, "Configuration string", pair(item(modeldic, py::str("config")), "text"));
    } else {
        set_item(table, "Hidden neuron list", pair(item(modeldic, py::str("hiddenlist")), "text"));
        set_item(table, "Parameter count list",
                 pair(item(modeldic, py::str("paramCount")), "text"));
        py::object pop = table.attr("pop");
        for (const char* label :
             {"Hidden neurons", "Parameter count", "Best trainings", "Test selection threshold"})
            pop(label, py::none());
        if (contains(modeldic, py::str("configmem")))
            set_item(table, "Configuration string",
                     pair(item(modeldic, py::str("configmem")), "text"));
    }
    set_item(table, "Mark", pair(item(modeldic, py::str("mark")), "text"));
    py::str model_count("modelCount");
    if (contains(modeldic, model_count) &&
        compare(item(modeldic, model_count), py::int_(0), Py_GT)) {
        set_item(table, "Model count", pair(item(modeldic, model_count), "number"));
    } else if (contains(table, py::str("Model count"))) {
        table.attr("pop")("Model count");
    }
}

py::object initiateExcelWriter(py::object excelwriter, py::object modeldic,
                               py::object gmCustomProperties, py::object origin,
                               py::object recap) {
    excelwriter.attr("book").attr("set_properties")(mod_attr("gmProperties"));
    excelwriter.attr("book").attr("set_custom_property")("IsZavorizovuriResult", true, "bool");
    if (!modeldic.is_none()) update_table(modeldic, gmCustomProperties, truth(recap));

    const bool listed = truth(origin);
    py::object utility;
    if (listed) {
        utility = excelwriter.attr("book").attr("add_worksheet")("Utilities");
        utility.attr("set_zoom")(150);
        utility.attr("write_string")(1, 1, "property");
        utility.attr("write_string")(1, 2, "value");
    }
    long ind = 0;
    for (py::handle entry : gmCustomProperties.attr("items")()) {
        std::vector<py::object> key_val = unpack(entry, 2);
        std::vector<py::object> value_type = unpack(key_val[1], 2);
        const py::object& key = key_val[0];
        const py::object& value = value_type[0];
        const py::object& vtype = value_type[1];
        if (!value.is_none()) {
            set_custom_property(excelwriter, key, value, vtype);
            if (listed) {
                utility.attr("write_string")(2 + ind, 1, key);
                write_utility_value(utility, 2 + ind, value, vtype);
            }
        }
        ++ind;
    }
    if (listed) utility.attr("hide")();
    return excelwriter;
}

// ---------------------------------------------------------------------------
// enrichExcelFile

const char* const enrich_doc =
    "enrichExcelFile(excelwriter, pptyname, besttrainindex=0, sheetList=[], frameList=[], "
    "paramcount=0, resultcount=0, leveragethreshold=1.0, maxreclist=['_'], trainresultColumn=1, "
    "testresultColumn=4, LOOResultTrainColumn=3, loowidth=1, LOOlen=0, pptyunit='', "
    "decorindex=0, traintype='', verbosexls=0)\n--\n\n";

// The seven items of a slot sequence, with the interpreter's unpacking messages.
std::vector<py::object> seven_slots(py::handle slots) {
    py::tuple items = py::reinterpret_steal<py::tuple>(
        steal(PySequence_Tuple(slots.ptr())).release());
    return unpack(items, 7);
}

py::object shape0(py::handle frame) { return item(frame.attr("shape"), py::int_(0)); }

py::object enrichExcelFile(py::object excelwriter, py::object pptyname, py::object besttrainindex,
                           py::object sheetList, py::object frameList, py::object paramcount,
                           py::object resultcount, py::object leveragethreshold,
                           py::object maxreclist, py::object trainresultColumn,
                           py::object testresultColumn, py::object LOOResultTrainColumn,
                           py::object /*loowidth*/, py::object LOOlen, py::object pptyunit,
                           py::object decorindex, py::object /*traintype*/,
                           py::object verbosexls) {
    std::vector<py::object> frames = seven_slots(frameList);
    std::vector<py::object> names = seven_slots(sheetList);
    std::vector<py::object> sheets;
    for (const py::object& name : names) sheets.push_back(mod_attr("getSheet")(excelwriter, name));
    py::object workbook = excelwriter.attr("book");

    if (compare(trainresultColumn, py::int_(-1), Py_EQ)) trainresultColumn = py::int_(1);
    if (compare(testresultColumn, py::int_(-1), Py_EQ)) testresultColumn = py::int_(4);
    py::object decorator = compare(decorindex, py::int_(0), Py_LE)
                               ? py::object(py::str(""))
                               : percent("(%d)", decorindex);

    // Result slot: the sheet, then its line chart of the trainings placed on it.
    if (!sheets[0].is_none()) {
        mod_attr("enrichResultSheet")(workbook, sheets[0], frames[0]);
        py::object chart =
            mod_attr("new_line_chart")(workbook, names[0], resultcount, 0, 1, 2, "Trainings");
        const char* insertpos = compare(verbosexls, py::int_(2), Py_GE)   ? "W2"
                                : compare(verbosexls, py::int_(1), Py_EQ) ? "I2"
                                                                          : "G2";
        sheets[0].attr("insert_chart")(insertpos, chart);
    }

    // Training slot: the training and VLOO charts of the best training.
    if (!sheets[1].is_none()) {
        py::object shifts = mod_attr("enrichTrainSheet")(workbook, sheets[1], frames[1], resultcount,
                                                         besttrainindex, trainresultColumn,
                                                         pptyname, paramcount);
        std::vector<py::object> triple = unpack(shifts, 3);
        mod_attr("getBestTrainChart")(workbook, trainresultColumn, triple[0], triple[2], pptyname,
                                      besttrainindex, pptyunit, names[1],
                                      py::arg("decorator") = decorator);
        mod_attr("getBestTrainChart")(workbook, trainresultColumn, triple[1], triple[2], pptyname,
                                      besttrainindex, pptyunit, names[1],
                                      py::arg("decorator") = decorator,
                                      py::arg("titleprefix") = "VLOO");
    }

    // Test slot: the best model and, for a first best count above 1, the average
    // over the selected models.
    if (!sheets[2].is_none()) {
        py::object datacount = shape0(frames[2]);
        mod_attr("enrichTestSheet")(workbook, sheets[2], frames[2], testresultColumn, maxreclist,
                                    leveragethreshold, verbosexls);
        py::object expectedcol = testresultColumn;
        Py_ssize_t count = PyObject_Size(maxreclist.ptr());
        if (count < 0) throw py::error_already_set();
        py::object computedcol0 =
            add(add(expectedcol, py::int_(1)), mul(py::int_(2), py::int_(count)));
        py::list computedcols, chart_names, colors, shapes;
        computedcols.append(computedcol0);
        chart_names.append("Best model");
        colors.append("blue");
        shapes.append("circle");
        py::object first = item(maxreclist, py::int_(0));
        if (compare(first, py::int_(1), Py_GT)) {
            computedcols.append(add(testresultColumn, py::int_(1)));
            chart_names.append(py::str("{0} best conditional average").attr("format")(first));
            colors.append("red");
            shapes.append("triangle");
        }
        mod_attr("getTestChart")(workbook, expectedcol, computedcols, chart_names, colors, shapes,
                                 pptyname, pptyunit, names[2], datacount, decorator);
    }

    // Leave-one-out training slot: the mean leave-one-out chart, never decorated.
    if (!sheets[3].is_none()) {
        py::object datacount = shape0(frames[3]);
        py::object first = item(maxreclist, py::int_(0));
        mod_attr("enrichLOOTrainSheet")(workbook, sheets[3], frames[3], LOOResultTrainColumn,
                                        LOOlen, first, verbosexls);
        mod_attr("getBestTrainChart")(workbook, sub(LOOResultTrainColumn, py::int_(1)),
                                      LOOResultTrainColumn, datacount, pptyname, py::none(),
                                      pptyunit, names[3], py::arg("titleprefix") = "LOO",
                                      py::arg("chartname") = "LOO mean");
    }

    if (!sheets[4].is_none()) mod_attr("enrichLOOTestSheet")(workbook, sheets[4], frames[4]);
    if (!sheets[5].is_none()) mod_attr("enrichBSTrainSheet")(workbook, sheets[5], frames[5]);
    if (!sheets[6].is_none()) mod_attr("enrichBSTestSheet")(workbook, sheets[6], frames[6]);
    return py::none();
}

// ---------------------------------------------------------------------------
// enrichRecapExcelFile

const char* const recap_doc =
    "enrichRecapExcelFile(excelwriter, options, recapname='', recapframe=None, nametemplate='', "
    "sumaryframelist=[])\n--\n\n";

// Whether `obj` is a pandas data frame (pandas is asked only when it is loaded).
bool is_pandas_frame(py::handle obj) {
    PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");  // borrowed
    if (!pandas) return false;
    PyObject* frame_type = PyObject_GetAttrString(pandas, "DataFrame");
    if (!frame_type) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    int found = PyObject_IsInstance(obj.ptr(), frame_type);
    Py_DECREF(frame_type);
    if (found < 0) throw py::error_already_set();
    return found != 0;
}

// The frame's own row lookup `ix`, or no object when it has none. Today's pandas frames
// have none, and asking one for "ix" would give its column of that name instead.
py::object row_lookup(py::handle frame) {
    if (is_pandas_frame(frame) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(frame.ptr())), "ix"))
        return py::object();
    PyObject* ix = PyObject_GetAttrString(frame.ptr(), "ix");
    if (ix) return steal(ix);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// The row of `frame` at `key`: through the frame's `ix` when it has one; otherwise as
// `ix` found it, a label when the index holds whole numbers, a position otherwise.
py::object recap_row(py::handle frame, py::handle key) {
    if (py::object ix = row_lookup(frame)) return item(ix, key);
    py::object index = frame.attr("index");
    py::object kind = index.attr("inferred_type");
    bool by_label = kind.equal(py::str("integer")) || kind.equal(py::str("mixed-integer"));
    return item(frame.attr(by_label ? "loc" : "iloc"), key);
}

py::object enrichRecapExcelFile(py::object excelwriter, py::object options, py::object recapname,
                                py::object recapframe, py::object nametemplate,
                                py::object sumaryframelist) {
    py::object workbook = excelwriter.attr("book");
    py::object recapsheet = mod_attr("getSheet")(excelwriter, recapname);
    mod_attr("enrichRecapSheet")(workbook, recapsheet, recapframe);
    Py_ssize_t width = PyObject_Size(options.attr("multihidden").ptr());
    if (width < 0) throw py::error_already_set();

    for (py::handle entry : sumaryframelist) {
        std::vector<py::object> parts = unpack(entry, 3);
        py::object fname = steal(PyNumber_Remainder(nametemplate.ptr(), parts[0].ptr()));
        py::object resultSheet = mod_attr("getSheet")(excelwriter, fname);
        mod_attr("enrichResultSheet")(workbook, resultSheet, parts[1]);
    }

    py::object reversed = py::module_::import("builtins").attr("reversed");
    long ind = 0;
    for (py::handle maxrec : reversed(options.attr("multimaxrec"))) {
        py::object title = percent("VLOO average (%d)", maxrec);
        py::object datarow = sub(mul(py::int_(2), maxrec), py::int_(1));
        py::list values(recap_row(recapframe, datarow));
        py::object stddevvalues = values[py::slice(1, PY_SSIZE_T_MAX, 1)];
        py::object chart = mod_attr("new_rows_line_chart")(
            workbook, recapname, datarow, py::int_(width), stddevvalues, title,
            py::arg("x_axis") = "hidden neurons", py::arg("y_axis") = "average VLOO Score");
        py::object insertpos = mod_attr("xl_rowcol_to_cell")(15 * ind, py::int_(width + 1));
        recapsheet.attr("insert_chart")(insertpos, chart);
        ++ind;
    }
    return py::none();
}

// ---------------------------------------------------------------------------
// finishExcel

const char* const finish_doc =
    "finishExcel(excelwriter, options, gmCustomProperties, sheetList, frameList, modeldic, "
    "libfilename, IDlist, trainresultColumn, testresultColumn, LOOResultTrainColumn, loowidth, "
    "traintype, tempres)\n--\n\n";

// The ".xlsx" name of a workbook without a VBA project: an index "(...)" that ends
// the file's own name is dropped; folders of the path are never cut.
py::object xlsx_name(py::object excelresult) {
    py::object parts = os_path("splitext")(excelresult);
    py::object base = item(parts, py::int_(0));
    try {
        if (truth(base.attr("endswith")(")"))) {
            py::object name = os_path("basename")(base);
            py::object cut = name.attr("rindex")("(");
            Py_ssize_t stop = static_cast<Py_ssize_t>(py::len(base)) -
                              static_cast<Py_ssize_t>(py::len(name)) + cut.cast<Py_ssize_t>();
            base = item(base, py::slice(0, stop, 1));
        }
    } catch (py::error_already_set& e) {
        if (!pyutil::is_plain_exception(e)) throw;
    }
    py::object name = py::str("{0}.xlsx").attr("format")(base);
    return mod_attr("IndexFilename")(name);
}

[[noreturn]] void raise_exists(py::handle excelresult) {
    py::object strerror = mod_attr("os").attr("strerror")(EEXIST);
    py::object error =
        py::module_::import("builtins").attr("FileExistsError")(EEXIST, strerror, excelresult);
    pyutil::raise_with(py::type::handle_of(error), error);
}

// An error of os.link that says the file system makes no hard links there.
bool links_unsupported(const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    py::object code = e.value().attr("errno");
    if (!PyLong_Check(code.ptr())) return false;
    long value = PyLong_AsLong(code.ptr());
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value == EPERM || value == EXDEV || value == ENOTSUP || value == EOPNOTSUPP ||
           value == ENOSYS;
}

// Moves the saved workbook to its final name; a file already there is kept. A hard link
// makes the final name only where nothing is, in one step, so nothing that appears
// meanwhile is replaced; the temporary name goes afterwards. Where the file system makes
// no hard links, a check before the rename has to do.
void move_to_final(py::handle tempres, py::handle excelresult) {
    py::object os = mod_attr("os");
    bool linked = false;
    if (pyutil::has_attr(os, "link", PyExc_Exception)) {
        try {
            os.attr("link")(tempres, excelresult);
            linked = true;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError)) raise_exists(excelresult);
            if (!links_unsupported(e)) throw;
        }
    }
    if (linked) {
        os.attr("unlink")(tempres);
        return;
    }
    if (truth(os_path("lexists")(excelresult))) raise_exists(excelresult);
    os.attr("rename")(tempres, excelresult);
}

py::object finishExcel(py::object excelwriter, py::object options, py::object gmCustomProperties,
                       py::object sheetList, py::object frameList, py::object modeldic,
                       py::object /*libfilename*/, py::object IDlist,
                       py::object trainresultColumn, py::object testresultColumn,
                       py::object LOOResultTrainColumn, py::object loowidth, py::object traintype,
                       py::object tempres) {
    py::object excelresult = py::str("");
    py::object root = options.attr("root");  // read first: run options without a root fail here
    (void)root;
    py::object pptyname = options.attr("propertyName");
    py::object paramcount;
    if (pyutil::has_attr(options, "paramCount", PyExc_Exception))
        paramcount = options.attr("paramCount");
    else
        paramcount = item(modeldic, py::str("paramCount"));
    if (pyutil::has_attr(options, "datacount", PyExc_Exception))
        set_item(gmCustomProperties, "Data count", pair(options.attr("datacount"), "Number"));
    // The model count goes by either spelling in the run options.
    py::object modelcount;
    if (pyutil::has_attr(options, "modelCount", PyExc_Exception))
        modelcount = options.attr("modelCount");
    else if (pyutil::has_attr(options, "modelcount", PyExc_Exception))
        modelcount = options.attr("modelcount");
    if (modelcount && compare(modelcount, py::int_(1), Py_GT))
        set_item(gmCustomProperties, "Model count", pair(modelcount, "Number"));
    set_item(gmCustomProperties, "Target folder", pair(options.attr("savedir"), "text"));
    item(modeldic, py::str("hidden"));  // required on every call
    if (pyutil::has_attr(options, "configstrMem", PyExc_Exception))
        set_item(modeldic, "configmem", options.attr("configstrMem"));

    if (truth(options.attr("copytxtcsv"))) {
        py::object fname = os_path("join")(options.attr("targetfolder"), "traininfo");
        py::object infofilename = mod_attr("decorfile")(fname, options, ".txt",
                                                        py::arg("indextemplate") = "(%d)");
        mod_attr("createFileInfo")(infofilename, mod_attr("gmProperties"), gmCustomProperties);
        py::object write = options.attr("outfile").attr("write");
        py::object folder =
            mod_attr("outputmarker")(options.attr("targetfolder"), options.attr("indirectoutput"));
        write(percent("results in folder: %s\n", folder));
    }
    if (!truth(options.attr("copyexcel"))) return excelresult;

    py::object fname = os_path("join")(options.attr("targetfolder"), options.attr("root"));
    excelresult =
        mod_attr("decorfile")(fname, options, ".xlsm", py::arg("indextemplate") = "(%s)");
    excelwriter = mod_attr("initiateExcelWriter")(excelwriter, modeldic, gmCustomProperties,
                                                  py::arg("origin") = options.attr("savedir"));

    unpack(sheetList, 7);
    std::vector<py::object> frames = unpack(frameList, 7);
    py::object resultcount = py::int_(0);
    if (!frames[0].is_none())
        resultcount = shape0(frames[0]);
    else if (!frames[1].is_none())
        resultcount = floordiv(sub(item(frames[1].attr("shape"), py::int_(1)), py::int_(1)),
                               py::int_(4));
    py::object LOOlen = options.attr("loomaxrec");

    py::dict kwargs;
    kwargs["besttrainindex"] = item(IDlist, py::int_(0));
    kwargs["sheetList"] = sheetList;
    kwargs["frameList"] = frameList;
    kwargs["paramcount"] = paramcount;
    kwargs["resultcount"] = resultcount;
    kwargs["leveragethreshold"] = options.attr("leveragethreshold");
    kwargs["maxreclist"] = options.attr("multimaxrec");
    kwargs["trainresultColumn"] = trainresultColumn;
    kwargs["testresultColumn"] = testresultColumn;
    kwargs["LOOResultTrainColumn"] = LOOResultTrainColumn;
    kwargs["loowidth"] = loowidth;
    kwargs["LOOlen"] = LOOlen;
    kwargs["pptyunit"] = options.attr("propertyunit");
    kwargs["decorindex"] = options.attr("maxrec");
    kwargs["traintype"] = traintype;
    kwargs["verbosexls"] = options.attr("verbosexls");
    mod_attr("enrichExcelFile")(excelwriter, pptyname, **kwargs);

    py::object workbook = excelwriter.attr("book");
    workbook.attr("set_size")(1490, 1300);
    py::str vbaProjectBin("");
    for (py::handle candidate : mod_attr("vbaProjectCandidates")) {
        py::object path = os_path("abspath")(candidate);
        if (truth(os_path("exists")(path))) {
            vbaProjectBin = py::str(path);
            break;
        }
    }
    if (truth(vbaProjectBin)) {
        workbook.attr("add_vba_project")(vbaProjectBin);
        workbook.attr("set_vba_name")("ThisWorkbook");
    } else {
        excelresult = xlsx_name(excelresult);
    }

    // Older writers save with save(); today's close() saves.
    if (pyutil::has_attr(excelwriter, "save", PyExc_Exception)) excelwriter.attr("save")();
    excelwriter.attr("close")();
    mod_attr("os").attr("chmod")(tempres, file_mode_666());
    move_to_final(tempres, excelresult);

    py::object write = options.attr("outfile").attr("write");
    py::object shown = mod_attr("callerView")(excelresult, options.attr("caller"),
                                              options.attr("externpath"));
    write(percent("results in file: %s\n", shown));
    return excelresult;
}

}  // namespace

void add_lifecycle_functions(pyutil::Members& functions) {
    // Where an installed VBA project is looked for, first existing file wins.
    module().attr("vbaProjectCandidates") = py::make_tuple("/vbaProject.bin", "/data/vbaProject.bin");

    py::object scope = module();
    functions.add("initiateExcelWriter",
                  pyutil::fast_function("initiateExcelWriter", initiate_doc, scope,
                                        {"excelwriter", "modeldic", "gmCustomProperties",
                                         {"origin", ""}, {"recap", false}},
                                        &initiateExcelWriter));

    // The list defaults are made here, once, and shared by every call.
    py::list maxreclist;
    maxreclist.append("_");
    functions.add("enrichExcelFile",
                  pyutil::fast_function("enrichExcelFile", enrich_doc, scope,
                                        {"excelwriter", "pptyname", {"besttrainindex", 0},
                                         {"sheetList", py::list()}, {"frameList", py::list()},
                                         {"paramcount", 0}, {"resultcount", 0},
                                         {"leveragethreshold", 1.0}, {"maxreclist", maxreclist},
                                         {"trainresultColumn", 1}, {"testresultColumn", 4},
                                         {"LOOResultTrainColumn", 3}, {"loowidth", 1},
                                         {"LOOlen", 0}, {"pptyunit", ""}, {"decorindex", 0},
                                         {"traintype", ""}, {"verbosexls", 0}},
                                        &enrichExcelFile));

    functions.add("enrichRecapExcelFile",
                  pyutil::fast_function("enrichRecapExcelFile", recap_doc, scope,
                                        {"excelwriter", "options", {"recapname", ""},
                                         {"recapframe", py::none()}, {"nametemplate", ""},
                                         {"sumaryframelist", py::list()}},
                                        &enrichRecapExcelFile));

    functions.add("finishExcel",
                  pyutil::fast_function("finishExcel", finish_doc, scope,
                                        {"excelwriter", "options", "gmCustomProperties",
                                         "sheetList", "frameList", "modeldic", "libfilename",
                                         "IDlist", "trainresultColumn", "testresultColumn",
                                         "LOOResultTrainColumn", "loowidth", "traintype",
                                         "tempres"},
                                        &finishExcel));
}

}  // namespace reportbook
