// getDataFileRanges and inspectFile: the ranges of a data file and what each holds, and
// the developer self-test that inspects the samples shipped with the package.
#include "fileprobe/fileprobe.hpp"

#include <array>

namespace fileprobe {

namespace {

using pyutil::equals;
using pyutil::truth;

// Delimited text is counted line by line for the first lines, then, for a file that the
// built-in open made, in blocks: the count is the same (text mode turns every line end
// into "\n"), a small file is done before the first block and a large one reads much
// faster. Any other file object is only iterated.
constexpr int counted_lines = 64;
constexpr py::ssize_t count_block = 1 << 18;

// The text the line count looks for, made when the module loads (define_inspect).
struct Names {
    py::handle newline = pyutil::interned("\n");
};
const Names& names() { return pyutil::kept<Names>(); }

bool is_number(py::handle field) {
    PyObject* value = PyFloat_FromString(field.ptr());
    if (value) {
        Py_DECREF(value);
        return true;
    }
    // Any ordinary error means "not a number"; the error object is not needed.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

py::ssize_t text_length(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) pyutil::raise(PyExc_TypeError, "reading the file did not give text");
    return PyUnicode_GetLength(text.ptr());
}

// The next line of a file's iterator, or an empty object at the end.
py::object next_line(py::handle lines) {
    PyObject* line = PyIter_Next(lines.ptr());
    if (!line && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(line);
}

bool ends_line(py::handle line, py::ssize_t length) {
    return length > 0 && PyUnicode_READ_CHAR(line.ptr(), length - 1) == '\n';
}

struct TextSummary {
    py::ssize_t linenb = 0;
    py::object titleFirst;
    py::object titles;
};

// The rest of a real text file, after its first line: `count` lines yielded so far.
void count_in_blocks(py::handle f, py::handle lines, py::ssize_t& count) {
    for (int i = 0; i < counted_lines; ++i) {
        py::object line = next_line(lines);
        if (!line) return;
        count += 1;
        if (!ends_line(line, text_length(line))) return;  // it was the last
    }
    py::object read = f.attr("read");
    py::object size = py::int_(count_block);
    bool open_line = false;  // text after the last "\n" read so far
    for (;;) {
        py::object block = pyutil::call(read, size);
        py::ssize_t length = text_length(block);
        if (length == 0) break;
        py::ssize_t n = PyUnicode_Count(block.ptr(), names().newline.ptr(), 0, length);
        if (n < 0) throw py::error_already_set();
        count += n;
        open_line = PyUnicode_READ_CHAR(block.ptr(), length - 1) != '\n';
    }
    if (open_line) count += 1;  // a last line without a line break
}

// Counts the lines of a delimited text file and, unless titles are forced, tells from the
// first line's fields whether it holds titles.
void read_delimited(py::handle filename, const char* sep, TextSummary& s) {
    static py::object& builtin_open = pyutil::keep(py::module_::import("io").attr("open"));
    static py::object& text_file = pyutil::keep(py::module_::import("io").attr("TextIOWrapper"));
    require_file_name(filename);
    py::object opener = global("open");
    pyutil::with_context(opener(filename, "r"), [&](py::handle f) {
        // Lines come from the file's iterator, which also keeps it from snapshotting
        // its decoder for tell() at every block it reads.
        py::object lines = pyutil::steal(PyObject_GetIter(f.ptr()));
        py::object first = next_line(lines);
        if (!first) return;  // no lines at all
        py::list row;
        for (py::handle field : first.attr("split")(sep)) row.append(field.attr("strip")());
        if (!truth(s.titleFirst)) {
            for (py::handle field : row) {
                if (!is_number(field)) {
                    s.titleFirst = py::bool_(true);
                    break;
                }
            }
        }
        if (truth(s.titleFirst)) s.titles = row;

        s.linenb = 1;
        // Blocks only where the line ends are known to be "\n": a file of the built-in
        // open, which translates them. Another opener may keep "\r" line ends or offer
        // nothing but iteration.
        if (opener.is(builtin_open) && Py_TYPE(f.ptr()) == reinterpret_cast<PyTypeObject*>(text_file.ptr())) {
            if (!ends_line(first, text_length(first))) return;  // it was the last
            count_in_blocks(f, lines, s.linenb);
            return;
        }
        while (next_line(lines)) s.linenb += 1;
    });
}

py::object getDataFileRanges(py::object filename, py::object ftype) {
    if (!truth(ftype)) ftype = global("getfiletype")(filename);
    if (equals(ftype, py::str("csv")) || equals(ftype, py::str("txt"))) return py::list();
    if (equals(ftype, py::str("xls")) || equals(ftype, py::str("xlsx"))) return global("getranges")(filename, ftype);
    return py::none();
}

py::object inspectFile(py::object filename, py::object ftype, py::object range, py::object forceTitles) {
    py::list titles;
    if (!truth(ftype)) ftype = global("getfiletype")(filename);
    if (equals(ftype, py::str("unknown"))) {
        py::object print = global("print");
        print(py::str("debug file {0} -> type{1}").attr("format")(filename, ftype));
    }
    TextSummary s;
    s.titleFirst = forceTitles;
    s.titles = titles;
    if (pyutil::contains(global("simpleRangeType"), ftype)) {
        read_delimited(filename, equals(ftype, py::str("txt")) ? "\t" : ";", s);
        if (truth(s.titleFirst)) s.linenb -= 1;
    } else if (equals(ftype, py::str("xls")) || equals(ftype, py::str("xlsx"))) {
        if (truth(range)) return global("analyseRangeData")(filename, ftype, range);
        py::object ranges = global("getDataFileRanges")(filename, ftype);
        py::list lst;
        lst.append(ftype);
        for (py::handle arange : ranges) {
            // A false range would mean "every range" again and never end.
            if (!truth(arange)) continue;
            py::object result = global("inspectFile")(filename, ftype, arange, s.titleFirst);
            py::list res = pyutil::steal(PySequence_List(result.ptr()));
            res[0] = arange;
            lst.append(py::tuple(res));
        }
        return py::tuple(lst);
    }
    return py::make_tuple(ftype, s.linenb, s.titleFirst, s.titles);
}

// ---------------------------------------------------------------------------
// Self-test: inspect one sample of each kind and print what comes back.

constexpr std::array<const char*, 6> sample_names = {"probe_sample.csv", "probe_sample.txt",
                                                     "probe_sample.xls", "probe_sample.ods",
                                                     "probe_sample.xlsx", "probe_sample.xlsm"};

// The samples sit in the package folder beside the module.
py::object samples_folder(py::module_& m, py::handle os) {
    py::object where;
    if (pyutil::has_attr(m, "__file__")) {
        where = m.attr("__file__");
    } else {  // still loading (run as the main program): ask the package
        where = py::module_::import("corvane.velder.datareader").attr("__file__");
    }
    py::object path = os.attr("path");
    py::object folder = path.attr("dirname")(path.attr("abspath")(where));
    return path.attr("join")(folder, "samples");
}

// Each step in the order the statements would run in Python, since a test may replace
// any of these names: the function is looked up first, then its arguments.
py::object selftest() {
    py::module_& m = module();
    py::object os = pyutil::import_as(m, "os", "os");
    py::object folder = samples_folder(m, os);
    for (const char* name : sample_names) {
        py::object join = os.attr("path").attr("join");
        m.attr("filename") = join(folder, name);
        py::object basename = os.attr("path").attr("basename");
        m.attr("shortfilename") = basename(global("filename"));
        py::object inspect_file = global("inspectFile");
        m.attr("res") = inspect_file(global("filename"));
        py::object print = global("print");
        print(global("shortfilename"));
        for (py::handle val : global("res")) {
            m.attr("val") = val;
            print = global("print");
            print(pyutil::add(py::str("\t"), pyutil::str(val)));
        }
    }
    return py::none();
}

}  // namespace

void define_inspect(pyutil::Definitions& defs) {
    pyutil::make_kept<Names>();
    defs.function("getDataFileRanges", {"filename", {"ftype", ""}}, &getDataFileRanges);
    defs.function("inspectFile", {"filename", {"ftype", ""}, {"range", ""}, {"forceTitles", false}}, &inspectFile);
    defs.function("_selftest", {}, &selftest,
                  "Inspect the sample files shipped with the package and print each result.");
}

void run_selftest() { selftest(); }

}  // namespace fileprobe
