// The life of a report workbook: properties and the hidden "Utilities" sheet
// (initiateExcelWriter), the enrichment of a training workbook's seven sheet slots
// (enrichExcelFile) and of a recap workbook (enrichRecapExcelFile), and the road that
// finishes a training run's workbook (finishExcel).
//
// Every helper, sheet writer and chart builder is looked up in the module at call
// time, so a replacement made by a caller or a test is the one that runs.
#include "reportbook/libraries.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>

namespace reportbook {

namespace {

using pyutil::add;
using pyutil::compare;
using pyutil::equals;
using pyutil::item;
using pyutil::percent;
using pyutil::truth;

// math.<test>(value) for a real number; `otherwise` for anything without a float value
// (the test's ordinary error says so), texts included.
bool real_test(const char* test, py::handle value, bool otherwise) {
    // Besides texts, an integer too large for a float, such as 10**400, raises in math and gives
    // `otherwise`. Each caller picks the answer that leaves such a value on its ordinary path:
    // false for isnan, true for isfinite.
    try {
        return truth(py::module_::import("math").attr(test)(value));
    } catch (py::error_already_set& e) {
        // Errors that is_plain_exception does not accept travel on, so they are not mistaken for
        // an unsuitable value.
        if (!pyutil::is_plain_exception(e)) throw;
        return otherwise;
    }
}

// The permission bits a new file gets with mode 0o666 under this process's umask.
// The umask is read without changing it where the system shows it.
unsigned int file_mode_666() {
    // The mask is wanted because the finished workbook starts as a temporary file, and finishExcel
    // sets its mode before moving it.
    unsigned int mask = 0;
    bool found = false;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (status && std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0) {
            try {
                // The text after the six characters of "Umask:" is read as octal, with stoul
                // skipping the blank before it: "Umask: 0022" gives 022.
                mask = static_cast<unsigned int>(std::stoul(line.substr(6), nullptr, 8));
                found = true;
            } catch (const std::exception&) {
            }
            // The search ends at the first such line even if its number could not be read; found
            // then stays false and the fallback below runs.
            break;
        }
    }
    if (!found) {
        // The system call returns the old mask only while setting a new one, and the mask belongs
        // to the whole process. Hence it is the second choice, and the old value goes back at
        // once.
        mode_t old = ::umask(0);
        ::umask(old);
        mask = static_cast<unsigned int>(old);
    }
    // A mask of 022 gives 0666 & ~022 = 0644, readable by all and writable by the owner.
    return 0666u & ~mask;
}

// os is fetched from the module on each call, so a replaced os also governs the path functions.
py::object os_path(const char* name) { return global("os").attr("path").attr(name); }

// ---------------------------------------------------------------------------
// initiateExcelWriter

// One cell of a sequence item: texts and numbers are written, anything else is not.
bool is_number(py::handle v) { return py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v); }

// The value must be iterable; a bare number raises at the loop. Two column counts run side by
// side: col moves once per item, while ind2 moves only within list items and continues from one
// list to the next. [[1, 2], [3]] fills columns 2 to 6 with 1, 2, |, 3, |.
void write_sequence(py::handle utility, long row, py::handle value) {
    py::object write_string = utility.attr("write_string");
    py::object write_number = utility.attr("write_number");
    long ind2 = 2;
    long col = 2;
    for (py::handle valloc : value) {
        // Python's bool is a kind of int, so True and False take this branch as well.
        if (is_number(valloc)) {
            write_number(row, col, valloc);
        } else if (py::isinstance<py::str>(valloc)) {
            write_string(row, col, valloc);
        } else if (py::isinstance<py::list>(valloc)) {
            // A list item is spread over its own columns and closed by "|".
            for (py::handle valloc3 : valloc) {
                if (py::isinstance<py::str>(valloc3))
                    write_string(row, ind2, valloc3);
                else if (is_number(valloc3))
                    write_number(row, ind2, valloc3);
                // The column advances even when the inner item was neither text nor number, which
                // leaves a gap and keeps later items in their places.
                ++ind2;
            }
            write_string(row, ind2, "|");
            // Steps past the separator, so the next list starts in a free column.
            ++ind2;
        } else {
            // Other items are best effort: a value the sheet cannot take stays empty.
            try {
                // The sheet's general write picks the cell type itself; NumPy integers, which are
                // not Python ints, come this way.
                utility.attr("write")(row, col, valloc);
            } catch (py::error_already_set& e) {
                if (!pyutil::is_plain_exception(e)) throw;
            }
        }
        // Counts every item, written or not, so an item's column tells its position in the
        // sequence.
        ++col;
    }
}

void write_utility_value(py::handle utility, long row, py::handle value, py::handle vtype) {
    // A text entry may hold a list, as the recap's hidden neuron list can; it is then spread over
    // columns instead of being written as one text.
    if (equals(vtype, py::str("text"))) {
        if (py::isinstance<py::str>(value))
            utility.attr("write_string")(row, 2, value);
        else
            write_sequence(utility, row, value);
    } else if (equals(vtype, py::str("number"))) {
        // Infinite and undefined values are caught before write_number, which by default raises on
        // both.
        if (truth(global("np").attr("isinf")(value)))
            utility.attr("write_string")(row, 2, "inf");
        else if (real_test("isnan", value, false))
            utility.attr("write_string")(row, 2, "nan");  // the sheet takes no undefined number
        else
            utility.attr("write_number")(row, 2, value);
    } else {
        // Type names are compared with case, so the "Number" entries added by finishExcel arrive
        // here and not in the branch above.
        utility.attr("write")(row, 2, value);
    }
}

// The custom property of one table entry. The file's property part holds no
// infinite or undefined number and no sequence, so those are recorded as text.
void set_custom_property(py::handle excelwriter, py::handle key, py::handle value, py::handle vtype) {
    // Both start as new references to the caller's objects and may be replaced below without
    // changing the table entry.
    py::object recorded = py::reinterpret_borrow<py::object>(value);
    py::object rtype = py::reinterpret_borrow<py::object>(vtype);
    // A finite number such as 0.5 keeps its type. A value without a float form also stays as it
    // is, since real_test answers true for it.
    if (equals(vtype, py::str("number")) && !real_test("isfinite", value, true)) {
        recorded = pyutil::str(py::float_(recorded));  // "inf", "-inf" or "nan"
        rtype = py::str("text");
    } else if (equals(vtype, py::str("text")) && !py::isinstance<py::str>(value)) {
        // A list [3, 5] is recorded as the single text "[3, 5]", whereas the Utilities sheet gives
        // each item its own column.
        recorded = pyutil::str(value);
    }
    excelwriter.attr("book").attr("set_custom_property")(key, recorded, rtype);
}

// Changes the caller's table in place. A new label goes to the end and an existing one keeps its
// position, which decides its row on the Utilities sheet. The keys hidden (hiddenlist for a
// recap), paramCount and mark are required; the configuration and model count are optional.
void update_table(py::handle modeldic, py::handle table, bool recap) {
    if (!recap) {
        table["Hidden neurons"] = py::make_tuple(item(modeldic, py::str("hidden")), "number");
        table["Parameter count"] = py::make_tuple(item(modeldic, py::str("paramCount")), "number");
        if (pyutil::contains(modeldic, py::str("config")))
            table["Configuration string"] = py::make_tuple(item(modeldic, py::str("config")), "text");
    } else {
        // A recap covers several trainings, so its counts are lists and are stored as text under
        // labels of their own.
        table["Hidden neuron list"] = py::make_tuple(item(modeldic, py::str("hiddenlist")), "text");
        table["Parameter count list"] = py::make_tuple(item(modeldic, py::str("paramCount")), "text");
        // These labels describe one training and must not remain beside the lists. The None
        // default lets pop accept a label that is not there.
        for (const char* label : {"Hidden neurons", "Parameter count", "Best trainings", "Test selection threshold"})
            table.attr("pop")(label, py::none());
        if (pyutil::contains(modeldic, py::str("configmem")))
            table["Configuration string"] = py::make_tuple(item(modeldic, py::str("configmem")), "text");
    }
    table["Mark"] = py::make_tuple(item(modeldic, py::str("mark")), "text");
    // A count above 0 sets the entry. A count of 0, or no count at all, removes an entry that an
    // earlier step left in the table.
    py::str model_count("modelCount");
    if (pyutil::contains(modeldic, model_count) && compare(item(modeldic, model_count), py::int_(0), Py_GT))
        table["Model count"] = py::make_tuple(item(modeldic, model_count), "number");
    else if (pyutil::contains(table, py::str("Model count")))
        table.attr("pop")("Model count");
}

py::object initiateExcelWriter(py::object excelwriter, py::object modeldic, py::object gmCustomProperties,
                               py::object origin, py::object recap) {
    excelwriter.attr("book").attr("set_properties")(global("gmProperties"));
    excelwriter.attr("book").attr("set_custom_property")("IsZavorizovuriResult", true, "bool");
    // This comes before the loop below, which reads the table. With None for modeldic the table is
    // used as the caller filled it.
    if (!modeldic.is_none()) update_table(modeldic, gmCustomProperties, truth(recap));

    // origin decides only whether the Utilities sheet is made; the custom properties are set in
    // either case.
    const bool listed = truth(origin);
    py::object utility;
    if (listed) {
        utility = excelwriter.attr("book").attr("add_worksheet")("Utilities");
        utility.attr("set_zoom")(150);
        utility.attr("write_string")(1, 1, "property");
        utility.attr("write_string")(1, 2, "value");
    }
    // Row 1 holds the headings, so the first entry goes to row 2.
    long row = 2;
    for (py::handle entry : gmCustomProperties.attr("items")()) {
        auto [key, pair] = pyutil::unpack<2>(entry);
        // Each table value must be a pair of value and type name.
        auto [value, vtype] = pyutil::unpack<2>(pair);
        // A None value records nothing, but the row count still advances: if the third entry is
        // None, row 4 stays blank and the fourth goes to row 5.
        if (!value.is_none()) {
            set_custom_property(excelwriter, key, value, vtype);
            if (listed) {
                utility.attr("write_string")(row, 1, key);
                write_utility_value(utility, row, value, vtype);
            }
        }
        ++row;
    }
    if (listed) utility.attr("hide")();
    return excelwriter;
}

// ---------------------------------------------------------------------------
// enrichExcelFile

py::object enrichExcelFile(py::object excelwriter, py::object pptyname, py::object besttrainindex,
                           py::object sheetList, py::object frameList, py::object paramcount, py::object resultcount,
                           py::object leveragethreshold, py::object maxreclist, py::object trainresultColumn,
                           py::object testresultColumn, py::object LOOResultTrainColumn, py::object /*loowidth*/,
                           py::object LOOlen, py::object pptyunit, py::object decorindex, py::object /*traintype*/,
                           py::object verbosexls) {
    // The three arrays share one index: 0 result, 1 training, 2 test, 3 leave-one-out training, 4
    // leave-one-out test, 5 and 6 the BS training and test sheets. Each list must hold seven
    // items, also when some slots are unused.
    std::array<py::object, 7> frames = pyutil::unpack<7>(frameList);
    std::array<py::object, 7> names = pyutil::unpack<7>(sheetList);
    std::array<py::object, 7> sheets;
    // A slot for which getSheet returns None is skipped below, together with its charts.
    for (size_t i = 0; i < names.size(); ++i) sheets[i] = global("getSheet")(excelwriter, names[i]);
    py::object workbook = excelwriter.attr("book");

    // A column of -1 asks for the default, the same number that the definition at the end of the
    // file gives for an omitted argument.
    if (equals(trainresultColumn, py::int_(-1))) trainresultColumn = py::int_(1);
    if (equals(testresultColumn, py::int_(-1))) testresultColumn = py::int_(4);
    py::object decorator =
        compare(decorindex, py::int_(0), Py_LE) ? py::object(py::str("")) : percent("(%d)", decorindex);

    // Result slot: the sheet, then its line chart of the trainings placed on it.
    if (!sheets[0].is_none()) {
        // The chart addresses the sheet by name, with columns 0, 1 and 2 as ID, RMSE and VLOO.
        // resultcount must therefore equal the number of data rows.
        global("enrichResultSheet")(workbook, sheets[0], frames[0]);
        py::object chart = global("new_line_chart")(workbook, names[0], resultcount, 0, 1, 2, "Trainings");
        // A higher verbosexls moves the chart to the right: G2 at 0, I2 at 1 and W2 from 2 up.
        const char* insertpos = compare(verbosexls, py::int_(2), Py_GE) ? "W2"
                                : equals(verbosexls, py::int_(1))       ? "I2"
                                                                        : "G2";
        sheets[0].attr("insert_chart")(insertpos, chart);
    }

    // Training slot: the training and VLOO charts of the best training.
    if (!sheets[1].is_none()) {
        // The sheet has to be enriched first, because the call returns the two computed columns
        // and the row count that both charts need.
        py::object shifts = global("enrichTrainSheet")(workbook, sheets[1], frames[1], resultcount, besttrainindex,
                                                       trainresultColumn, pptyname, paramcount);
        auto [computedcol, vloocol, datacount] = pyutil::unpack<3>(shifts);
        // Both charts plot the same measured column. They differ in the computed one and, through
        // the prefix, in title and sheet name.
        global("getBestTrainChart")(workbook, trainresultColumn, computedcol, datacount, pptyname, besttrainindex,
                                    pptyunit, names[1], "decorator"_a = decorator);
        global("getBestTrainChart")(workbook, trainresultColumn, vloocol, datacount, pptyname, besttrainindex,
                                    pptyunit, names[1], "decorator"_a = decorator, "titleprefix"_a = "VLOO");
    }

    // Test slot: the best model and, for a first best count above 1, the average over
    // the selected models.
    if (!sheets[2].is_none()) {
        py::object datacount = item(frames[2].attr("shape"), 0);
        global("enrichTestSheet")(workbook, sheets[2], frames[2], testresultColumn, maxreclist, leveragethreshold,
                                  verbosexls);
        py::object expectedcol = testresultColumn;
        py::object best_counts = py::int_(py::len(maxreclist));
        // The best model's column lies two columns per best count beyond the one after the
        // measured column. With the measured column at 4 and three best counts that is 4 + 1 + 2 *
        // 3 = 11. The number of counts enters here, not their values.
        py::object computedcol = add(add(expectedcol, py::int_(1)), pyutil::mul(py::int_(2), best_counts));
        // The four lists must grow together, because new_scatter_chart stops at the shortest of
        // them.
        py::list computedcols, chart_names, colors, shapes;
        computedcols.append(computedcol);
        chart_names.append("Best model");
        colors.append("blue");
        shapes.append("circle");
        py::object first = item(maxreclist, 0);
        // With a first count of 5, the column right after the measured one is added as "5 best
        // conditional average". Two columns also switch new_scatter_chart to its form with several
        // series and a legend at the bottom.
        if (compare(first, py::int_(1), Py_GT)) {
            computedcols.append(add(testresultColumn, py::int_(1)));
            chart_names.append(py::str("{0} best conditional average").format(first));
            colors.append("red");
            shapes.append("triangle");
        }
        global("getTestChart")(workbook, expectedcol, computedcols, chart_names, colors, shapes, pptyname, pptyunit,
                               names[2], datacount, decorator);
    }

    // Leave-one-out training slot: the mean leave-one-out chart, never decorated.
    if (!sheets[3].is_none()) {
        py::object datacount = item(frames[3].attr("shape"), 0);
        py::object first = item(maxreclist, 0);
        global("enrichLOOTrainSheet")(workbook, sheets[3], frames[3], LOOResultTrainColumn, LOOlen, first,
                                      verbosexls);
        // The measured values stand one column left of the computed ones: a LOOResultTrainColumn
        // of 3 reads them from column 2. Passing None for the training keeps a number out of the
        // title, and the explicit chart name keeps it out of the sheet name.
        global("getBestTrainChart")(workbook, pyutil::sub(LOOResultTrainColumn, py::int_(1)), LOOResultTrainColumn,
                                    datacount, pptyname, py::none(), pptyunit, names[3], "titleprefix"_a = "LOO",
                                    "chartname"_a = "LOO mean");
    }

    if (!sheets[4].is_none()) global("enrichLOOTestSheet")(workbook, sheets[4], frames[4]);
    if (!sheets[5].is_none()) global("enrichBSTrainSheet")(workbook, sheets[5], frames[5]);
    if (!sheets[6].is_none()) global("enrichBSTestSheet")(workbook, sheets[6], frames[6]);
    // The work is done on the writer itself; saving is left to the caller.
    return py::none();
}

// ---------------------------------------------------------------------------
// enrichRecapExcelFile

py::object enrichRecapExcelFile(py::object excelwriter, py::object options, py::object recapname,
                                py::object recapframe, py::object nametemplate, py::object sumaryframelist) {
    py::object workbook = excelwriter.attr("book");
    py::object recapsheet = global("getSheet")(excelwriter, recapname);
    global("enrichRecapSheet")(workbook, recapsheet, recapframe);
    // The number of hidden-neuron settings sets both how far the chart rows reach and where the
    // charts are placed.
    const size_t width = py::len(options.attr("multihidden"));

    for (py::handle entry : sumaryframelist) {
        // Each entry must have three items, although the third is not used.
        auto [hidden, resultframe, unread] = pyutil::unpack<3>(entry);
        // The template must produce the name of the result sheet: "run_%d" with 4 asks for
        // "run_4".
        py::object fname = percent(nametemplate, hidden);
        py::object resultSheet = global("getSheet")(excelwriter, fname);
        global("enrichResultSheet")(workbook, resultSheet, resultframe);
    }

    long ind = 0;
    // The last maxrec gets the top chart, and ind counts the charts placed so far.
    for (py::handle maxrec : builtin("reversed")(options.attr("multimaxrec"))) {
        py::object title = percent("VLOO average (%d)", maxrec);
        // Every maxrec owns two rows, and this picks the odd one: 1 gives row 1, 2 gives 3 and 5
        // gives 9. The same number is the sheet row of the plotted line and the key of the frame
        // row that supplies the error bars.
        py::object datarow = pyutil::sub(pyutil::mul(py::int_(2), maxrec), py::int_(1));
        py::object values = py::list(recap_row(recapframe, datarow));
        // The first value of the row is left out; the rest become the error bars.
        py::object stddevvalues = item(values, pyutil::slice(py::int_(1), py::none()));
        py::object chart = global("new_rows_line_chart")(workbook, recapname, datarow, width, stddevvalues, title,
                                                         "x_axis"_a = "hidden neurons",
                                                         "y_axis"_a = "average VLOO Score");
        // Charts are stacked 15 rows apart, at rows 0, 15, 30 and so on, in column width + 1:
        // column 4 for a width of 3.
        py::object insertpos = xl_cell(15 * ind, width + 1);
        recapsheet.attr("insert_chart")(insertpos, chart);
        ++ind;
    }
    return py::none();
}

// ---------------------------------------------------------------------------
// finishExcel

// The ".xlsx" name of a workbook without a VBA project: an index "(...)" that ends the
// file's own name is dropped; folders of the path are never cut.
py::object xlsx_name(py::handle excelresult) {
    // Only the last extension goes, so "run(3).xlsm" leaves "run(3)".
    py::object base = item(os_path("splitext")(excelresult), 0);
    try {
        if (truth(base.attr("endswith")(")"))) {
            py::object name = os_path("basename")(base);
            py::object cut = name.attr("rindex")("(");
            // Turns the position within the file name into one within the whole path. For
            // "out(1)/run(3)" that is 13 - 6 + 3 = 10, which leaves "out(1)/run".
            py::ssize_t stop = static_cast<py::ssize_t>(py::len(base)) - static_cast<py::ssize_t>(py::len(name)) +
                               static_cast<py::ssize_t>(pyutil::index_value(cut));
            base = item(base, pyutil::slice(py::none(), py::int_(stop)));
        }
    } catch (py::error_already_set& e) {
        // A name that ends in ")" without any "(" makes rindex raise; the base then stays uncut.
        if (!pyutil::is_plain_exception(e)) throw;
    }
    py::object name = py::str("{0}.xlsx").format(base);
    // The name goes through IndexFilename once more, because the index removed above belonged to
    // the .xlsm name.
    return global("IndexFilename")(name);
}

// Both ways of moving the file report a taken name through this one error. It names the final file
// alone, whereas the error of os.link also carries the temporary name.
[[noreturn]] void raise_exists(py::handle excelresult) {
    py::object strerror = global("os").attr("strerror")(EEXIST);
    py::object error = builtin("FileExistsError")(EEXIST, strerror, excelresult);
    pyutil::raise_with(py::type::handle_of(error), error);
}

// An error of os.link that says the file system makes no hard links there.
bool links_unsupported(const py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) return false;
    // An OSError made without an error number has None here, so the type is checked before the
    // value is read.
    py::object code = e.value().attr("errno");
    if (!py::isinstance<py::int_>(code)) return false;
    long long value = pyutil::index_value(code);
    // EPERM is in the list because Linux reports it for a file system that has no hard links.
    return value == EPERM || value == EXDEV || value == ENOTSUP || value == EOPNOTSUPP || value == ENOSYS;
}

// Moves the saved workbook to its final name; a file already there is kept. A hard link
// makes the final name only where nothing is, in one step, so nothing that appears
// meanwhile is replaced; the temporary name goes afterwards. Where the file system makes
// no hard links, a check before the rename has to do.
void move_to_final(py::handle tempres, py::handle excelresult) {
    py::object os = global("os");
    bool linked = false;
    // Python does not offer os.link on every platform; without it the rename path is used.
    if (pyutil::has_attr(os, "link", PyExc_Exception)) {
        try {
            os.attr("link")(tempres, excelresult);
            linked = true;
        } catch (py::error_already_set& e) {
            // A taken name must end the move here. Going on to the rename could replace the file
            // on POSIX systems.
            if (e.matches(PyExc_FileExistsError)) raise_exists(excelresult);
            if (!links_unsupported(e)) throw;
        }
    }
    if (linked) {
        // The temporary name goes only once the final one exists, so the workbook has a name at
        // every moment.
        os.attr("unlink")(tempres);
        return;
    }
    // lexists also finds a symbolic link whose target is gone, which exists would miss.
    if (truth(os_path("lexists")(excelresult))) raise_exists(excelresult);
    os.attr("rename")(tempres, excelresult);
}

py::object finishExcel(py::object excelwriter, py::object options, py::object gmCustomProperties,
                       py::object sheetList, py::object frameList, py::object modeldic, py::object /*libfilename*/,
                       py::object IDlist, py::object trainresultColumn, py::object testresultColumn,
                       py::object LOOResultTrainColumn, py::object loowidth, py::object traintype,
                       py::object tempres) {
    // This value is what the caller gets back when no workbook is wanted.
    py::object excelresult = py::str("");
    // Read first: run options without a root fail before anything is written.
    (void)py::object(options.attr("root"));
    py::object pptyname = options.attr("propertyName");
    // The run options come first; modeldic is asked only when they have no paramCount, and then it
    // must have one.
    py::object paramcount = pyutil::has_attr(options, "paramCount", PyExc_Exception)
                                ? py::object(options.attr("paramCount"))
                                : item(modeldic, py::str("paramCount"));
    // The entries go into the caller's own table, ahead of the information file and the workbook
    // properties that are made from it.
    if (pyutil::has_attr(options, "datacount", PyExc_Exception))
        gmCustomProperties["Data count"] = py::make_tuple(options.attr("datacount"), "Number");
    // The model count goes by either spelling in the run options.
    py::object modelcount;
    if (pyutil::has_attr(options, "modelCount", PyExc_Exception))
        modelcount = options.attr("modelCount");
    else if (pyutil::has_attr(options, "modelcount", PyExc_Exception))
        modelcount = options.attr("modelcount");
    // An unset modelcount is a null object and must be tested before the comparison. A count of 1
    // adds no entry. update_table runs later and may replace or remove this one, according to
    // modeldic.
    if (modelcount && compare(modelcount, py::int_(1), Py_GT))
        gmCustomProperties["Model count"] = py::make_tuple(modelcount, "Number");
    gmCustomProperties["Target folder"] = py::make_tuple(options.attr("savedir"), "text");
    item(modeldic, py::str("hidden"));  // required on every call
    // update_table reads this key only for a recap; the call below asks for the ordinary form.
    if (pyutil::has_attr(options, "configstrMem", PyExc_Exception))
        modeldic["configmem"] = py::object(options.attr("configstrMem"));

    // The information file does not depend on copyexcel. It is written before update_table has
    // changed the table, so it shows only the entries present at this point.
    if (truth(options.attr("copytxtcsv"))) {
        py::object fname = os_path("join")(options.attr("targetfolder"), "traininfo");
        py::object infofilename = global("decorfile")(fname, options, ".txt", "indextemplate"_a = "(%d)");
        global("createFileInfo")(infofilename, global("gmProperties"), gmCustomProperties);
        py::object write = options.attr("outfile").attr("write");
        py::object folder = global("outputmarker")(options.attr("targetfolder"), options.attr("indirectoutput"));
        write(percent("results in folder: %s\n", folder));
    }
    // On this path the writer is neither saved nor closed here, and the temporary file is left
    // alone.
    if (!truth(options.attr("copyexcel"))) return excelresult;

    py::object fname = os_path("join")(options.attr("targetfolder"), options.attr("root"));
    // The .xlsm name is provisional: without a VBA project, xlsx_name replaces it further down.
    excelresult = global("decorfile")(fname, options, ".xlsm", "indextemplate"_a = "(%s)");
    // The returned writer is the one used from here on, so a replacement of the function may
    // supply another.
    excelwriter = global("initiateExcelWriter")(excelwriter, modeldic, gmCustomProperties,
                                                "origin"_a = options.attr("savedir"));

    // The result is dropped: the call only checks the number of sheets. enrichExcelFile unpacks
    // the list again for use.
    pyutil::unpack<7>(sheetList);
    std::array<py::object, 7> frames = pyutil::unpack<7>(frameList);
    // The result frame has one row per training. Without it the count comes from the training
    // frame's width, taken as one leading column and four per training: (21 - 1) / 4 = 5. With
    // neither frame it stays 0.
    py::object resultcount = py::int_(0);
    if (!frames[0].is_none())
        resultcount = item(frames[0].attr("shape"), 0);
    else if (!frames[1].is_none())
        resultcount = pyutil::floordiv(pyutil::sub(item(frames[1].attr("shape"), 1), py::int_(1)), py::int_(4));
    py::object LOOlen = options.attr("loomaxrec");

    // One entry after the other: the options are read in this order, and the keywords
    // reach enrichExcelFile in it.
    py::dict kwargs;
    // The first ID in the list is taken as the best training, so the order of IDlist matters.
    kwargs["besttrainindex"] = item(IDlist, 0);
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
    // A maxrec of 2 puts "(2)" into the chartsheet names; 0 or less adds nothing.
    kwargs["decorindex"] = options.attr("maxrec");
    kwargs["traintype"] = traintype;
    kwargs["verbosexls"] = options.attr("verbosexls");
    global("enrichExcelFile")(excelwriter, pptyname, **kwargs);

    py::object workbook = excelwriter.attr("book");
    workbook.attr("set_size")(1490, 1300);
    py::object vbaProjectBin = py::str("");
    // The order of the candidates is their priority. abspath resolves a relative one against the
    // current directory.
    for (py::handle candidate : global("vbaProjectCandidates")) {
        py::object path = os_path("abspath")(candidate);
        if (truth(os_path("exists")(path))) {
            vbaProjectBin = pyutil::str(path);
            break;
        }
    }
    if (truth(vbaProjectBin)) {
        // The project goes in before the save below. The name must match the workbook's code name
        // inside the project for its macros to find the workbook.
        workbook.attr("add_vba_project")(vbaProjectBin);
        workbook.attr("set_vba_name")("ThisWorkbook");
    } else {
        // A workbook without macros must not keep the .xlsm ending, because Excel refuses a file
        // whose ending and content type disagree.
        excelresult = xlsx_name(excelresult);
    }

    // tempres must be the path the writer saves to. The save comes first so that a complete file
    // is moved, and the mode is set before the move so that the final name never shows a file with
    // other permissions.
    save_and_close(excelwriter);
    global("os").attr("chmod")(tempres, file_mode_666());
    // If the final name is taken, this raises, the earlier file stays as it was and the new
    // workbook remains at tempres.
    move_to_final(tempres, excelresult);

    py::object write = options.attr("outfile").attr("write");
    // callerView shapes only the path shown in the message; the function returns the real one. The
    // message comes after the move, so it never announces a file that is not there.
    py::object shown = global("callerView")(excelresult, options.attr("caller"), options.attr("externpath"));
    write(percent("results in file: %s\n", shown));
    return excelresult;
}

}  // namespace

// As the bodies receive their arguments in this order, each name list has to match its C++
// signature, including the parameters that are accepted but not read.
void define_lifecycle(pyutil::Definitions& defs) {
    defs.function("initiateExcelWriter",
                  {"excelwriter", "modeldic", "gmCustomProperties", {"origin", ""}, {"recap", false}},
                  &initiateExcelWriter);
    // Each list default is made here, once, and shared by every call.
    defs.function("enrichExcelFile",
                  {"excelwriter", "pptyname", {"besttrainindex", 0}, {"sheetList", py::list()},
                   {"frameList", py::list()}, {"paramcount", 0}, {"resultcount", 0}, {"leveragethreshold", 1.0},
                   {"maxreclist", py::list(py::make_tuple("_"))}, {"trainresultColumn", 1}, {"testresultColumn", 4},
                   {"LOOResultTrainColumn", 3}, {"loowidth", 1}, {"LOOlen", 0}, {"pptyunit", ""}, {"decorindex", 0},
                   {"traintype", ""}, {"verbosexls", 0}},
                  &enrichExcelFile);
    defs.function("enrichRecapExcelFile",
                  {"excelwriter", "options", {"recapname", ""}, {"recapframe", py::none()}, {"nametemplate", ""},
                   {"sumaryframelist", py::list()}},
                  &enrichRecapExcelFile);
    // No argument has a default: callers must give all fourteen.
    defs.function("finishExcel",
                  {"excelwriter", "options", "gmCustomProperties", "sheetList", "frameList", "modeldic",
                   "libfilename", "IDlist", "trainresultColumn", "testresultColumn", "LOOResultTrainColumn",
                   "loowidth", "traintype", "tempres"},
                  &finishExcel);
}

}  // namespace reportbook
