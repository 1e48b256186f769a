// Display of an xls workbook's defined names for a person: a cell value fit for
// showing, a name's scope as text, and one name with its ranges and, on request,
// the cells they cover. These work on xlrd's own book and name objects.
#include "excel/excel.hpp"

namespace excel {

namespace {

using pyutil::compare;
using pyutil::equals;
using pyutil::index_value;
using pyutil::percent;
using pyutil::truth;

// Lines go through the built-in print, looked up at each call, so they reach whatever
// sys.stdout is at that moment.
void print_line(py::handle line) { py::module_::import("builtins").attr("print")(line); }

// REPR as the module names it now. Where the value still has to be read, call
// `global("REPR")(...)` directly: the name is then looked up first, as Python does.
py::object REPR(py::handle value) { return global("REPR")(value); }

py::object showable_cell_value(py::object celltype, py::object cellvalue, py::object datemode) {
    py::object xlrd = global("xlrd");
    if (equals(celltype, xlrd.attr("XL_CELL_DATE"))) {
        try {
            return xlrd.attr("xldate_as_tuple")(cellvalue, datemode);
        } catch (py::error_already_set& e) {
            if (!e.matches(xlrd.attr("XLDateError"))) throw;
            py::object err = e.value();
            py::object name = py::type::handle_of(err).attr("__name__");
            return percent("%s:%s", py::make_tuple(name, py::str(err)));
        }
    }
    if (equals(celltype, xlrd.attr("XL_CELL_ERROR"))) {
        // The fallback is formatted first, so a value that is no integer fails here.
        py::str unknown = percent("<Unknown error code 0x%02x>", cellvalue);
        return xlrd.attr("error_text_from_code").attr("get")(cellvalue, unknown);
    }
    return cellvalue;
}

py::object scope_as_string(py::object book, py::object scope) {
    py::int_ zero(0);
    if (compare(zero, scope, Py_LE) && compare(scope, book.attr("nsheets"), Py_LT)) {
        py::object shown = global("REPR")(pyutil::item(book.attr("sheet_names")(), scope));
        return percent("sheet #%d (%r)", py::make_tuple(scope, shown));
    }
    if (equals(scope, py::int_(-1))) return py::str("Global");
    if (equals(scope, py::int_(-2))) return py::str("Macro/VBA");
    return percent("Unknown scope value (%r)", REPR(scope));
}

// The range line of reference i: its coordinates and its name as A1 text, made by the
// xlrd function `namer`.
void print_range_line(py::handle xlrd, const char* namer, py::handle book, Py_ssize_t i,
                      py::handle ref3d) {
    py::object coords = global("REPR")(ref3d.attr("coords"));
    py::object text = global("REPR")(xlrd.attr(namer)(book, ref3d));
    print_line(percent("Range %d: %s ==> %s", py::make_tuple(i, coords, text)));
}

py::object show_name_object(py::object book, py::object nobj, py::object show_contents, py::object) {
    py::object xlrd = global("xlrd");
    {
        py::object name = global("REPR")(nobj.attr("name"));
        py::object scope = global("REPR")(nobj.attr("scope"));
        py::object scope_text = global("scope_as_string")(book, nobj.attr("scope"));
        print_line(percent("\nName: %s, scope: %s (%s)", py::make_tuple(name, scope, scope_text)));
    }
    py::object res = nobj.attr("result");
    if (res.is_none()) return py::none();
    py::object kind = res.attr("kind");
    py::object value = res.attr("value");
    if (compare(kind, py::int_(0), Py_GE)) return py::none();

    if (equals(kind, xlrd.attr("oREL"))) {
        Py_ssize_t n = static_cast<Py_ssize_t>(py::len(value));
        for (Py_ssize_t i = 0; i < n; ++i) print_range_line(xlrd, "rangename3drel", book, i, pyutil::item(value, i));
        return py::none();
    }
    if (!equals(kind, xlrd.attr("oREF"))) return py::none();

    py::int_ one(1);
    Py_ssize_t n = static_cast<Py_ssize_t>(py::len(value));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object ref3d = pyutil::item(value, i);
        print_range_line(xlrd, "rangename3d", book, i, ref3d);
        if (!truth(show_contents)) continue;
        py::object datemode = book.attr("datemode");
        long long shlo = index_value(ref3d.attr("shtxlo"));
        long long shhi = index_value(ref3d.attr("shtxhi"));
        for (long long shx = shlo; shx < shhi; ++shx) {
            py::object sh = book.attr("sheet_by_index")(shx);
            print_line(percent("   Sheet #%d (%s)", py::make_tuple(shx, sh.attr("name"))));
            // Clip the block to the cells the sheet has.
            py::object nrows = sh.attr("nrows");
            py::object rowxhi = ref3d.attr("rowxhi");
            py::object rowlim = compare(nrows, rowxhi, Py_LT) ? nrows : rowxhi;
            py::object ncols = sh.attr("ncols");
            py::object colxhi = ref3d.attr("colxhi");
            py::object collim = compare(ncols, colxhi, Py_LT) ? ncols : colxhi;
            long long rowlo = index_value(ref3d.attr("rowxlo"));
            long long rowend = index_value(rowlim);
            for (long long rowx = rowlo; rowx < rowend; ++rowx) {
                long long collo = index_value(ref3d.attr("colxlo"));
                long long colend = index_value(collim);
                for (long long colx = collo; colx < colend; ++colx) {
                    py::object cty = sh.attr("cell_type")(rowx, colx);
                    if (equals(cty, xlrd.attr("XL_CELL_EMPTY")) && equals(show_contents, one)) continue;
                    py::object cval = sh.attr("cell_value")(rowx, colx);
                    py::object sval = global("showable_cell_value")(cty, cval, datemode);
                    py::object cellname = xlrd.attr("cellname")(rowx, colx);
                    print_line(percent("      (%3d,%3d) %-5s: %s",
                                       py::make_tuple(rowx, colx, cellname, REPR(sval))));
                }
            }
        }
    }
    return py::none();
}

}  // namespace

void define_names(pyutil::Definitions& defs) {
    defs.function("showable_cell_value", {"celltype", "cellvalue", "datemode"}, &showable_cell_value);
    defs.function("scope_as_string", {"book", "scope"}, &scope_as_string);
    // The stream default is the sys.stdout of this moment, as a def statement would
    // fix it; the lines themselves always go to the current standard output.
    py::object stdout_now = global("sys").attr("stdout");
    defs.function_with_defaults("show_name_object",
                                {"book", "nobj", {"show_contents", 0}, pyutil::Param::named("f", stdout_now, "sys.stdout")},
                                &show_name_object);
}

}  // namespace excel
