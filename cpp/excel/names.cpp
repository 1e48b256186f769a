// Display of an xls workbook's defined names for a person: a cell value fit for
// showing, a name's scope as text, and one name with its ranges and, on request,
// the cells they cover. These work on xlrd's own book and name objects.
#include "excel/excel.hpp"
#include "pyutil/fastcall.hpp"

namespace excel {

namespace {

using pyutil::truth;

bool equals(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `fmt % args`, exactly as the interpreter formats it.
py::str percent(const char* fmt, py::handle args) {
    PyObject* s = PyUnicode_Format(py::str(fmt).ptr(), args.ptr());
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// A bound as range() takes it: anything with __index__, nothing else.
Py_ssize_t as_index(py::handle h) {
    PyObject* i = PyNumber_Index(h.ptr());
    if (!i) throw py::error_already_set();
    Py_ssize_t v = PyLong_AsSsize_t(i);
    Py_DECREF(i);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Lines go through the built-in print, looked up at each call, so they reach whatever
// sys.stdout is at that moment.
void print_line(py::handle line) { py::module_::import("builtins").attr("print")(line); }

// REPR as the module names it now. Where the value still has to be read, call
// `mod_attr("REPR")(...)` directly: the name is then looked up first, as Python does.
py::object REPR(py::handle value) { return mod_attr("REPR")(value); }

py::object showable_cell_value(py::object celltype, py::object cellvalue, py::object datemode) {
    py::object xlrd = mod_attr("xlrd");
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
        py::object shown = mod_attr("REPR")(book.attr("sheet_names")()[scope]);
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
    py::object coords = mod_attr("REPR")(ref3d.attr("coords"));
    py::object text = mod_attr("REPR")(xlrd.attr(namer)(book, ref3d));
    print_line(percent("Range %d: %s ==> %s", py::make_tuple(i, coords, text)));
}

py::object show_name_object(py::object book, py::object nobj, py::object show_contents, py::object) {
    py::object xlrd = mod_attr("xlrd");
    {
        py::object name = mod_attr("REPR")(nobj.attr("name"));
        py::object scope = mod_attr("REPR")(nobj.attr("scope"));
        py::object scope_text = mod_attr("scope_as_string")(book, nobj.attr("scope"));
        print_line(percent("\nName: %s, scope: %s (%s)", py::make_tuple(name, scope, scope_text)));
    }
    py::object res = nobj.attr("result");
    if (res.is_none()) return py::none();
    py::object kind = res.attr("kind");
    py::object value = res.attr("value");
    if (compare(kind, py::int_(0), Py_GE)) return py::none();

    if (equals(kind, xlrd.attr("oREL"))) {
        Py_ssize_t n = static_cast<Py_ssize_t>(py::len(value));
        for (Py_ssize_t i = 0; i < n; ++i) {
            py::object ref3d = value[py::int_(i)];
            print_range_line(xlrd, "rangename3drel", book, i, ref3d);
        }
        return py::none();
    }
    if (!equals(kind, xlrd.attr("oREF"))) return py::none();

    py::int_ one(1);
    Py_ssize_t n = static_cast<Py_ssize_t>(py::len(value));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object ref3d = value[py::int_(i)];
        print_range_line(xlrd, "rangename3d", book, i, ref3d);
        if (!truth(show_contents)) continue;
        py::object datemode = book.attr("datemode");
        Py_ssize_t shlo = as_index(ref3d.attr("shtxlo"));
        Py_ssize_t shhi = as_index(ref3d.attr("shtxhi"));
        for (Py_ssize_t shx = shlo; shx < shhi; ++shx) {
            py::object sh = book.attr("sheet_by_index")(shx);
            print_line(percent("   Sheet #%d (%s)", py::make_tuple(shx, sh.attr("name"))));
            // Clip the block to the cells the sheet has.
            py::object nrows = sh.attr("nrows");
            py::object rowxhi = ref3d.attr("rowxhi");
            py::object rowlim = compare(nrows, rowxhi, Py_LT) ? nrows : rowxhi;
            py::object ncols = sh.attr("ncols");
            py::object colxhi = ref3d.attr("colxhi");
            py::object collim = compare(ncols, colxhi, Py_LT) ? ncols : colxhi;
            Py_ssize_t rowlo = as_index(ref3d.attr("rowxlo"));
            Py_ssize_t rowend = as_index(rowlim);
            for (Py_ssize_t rowx = rowlo; rowx < rowend; ++rowx) {
                Py_ssize_t collo = as_index(ref3d.attr("colxlo"));
                Py_ssize_t colend = as_index(collim);
                for (Py_ssize_t colx = collo; colx < colend; ++colx) {
                    py::object cty = sh.attr("cell_type")(rowx, colx);
                    if (equals(cty, xlrd.attr("XL_CELL_EMPTY")) && equals(show_contents, one)) continue;
                    py::object cval = sh.attr("cell_value")(rowx, colx);
                    py::object sval = mod_attr("showable_cell_value")(cty, cval, datemode);
                    py::object cellname = xlrd.attr("cellname")(rowx, colx);
                    print_line(percent("      (%3d,%3d) %-5s: %s",
                                       py::make_tuple(rowx, colx, cellname, REPR(sval))));
                }
            }
        }
    }
    return py::none();
}

py::object function_repr(py::object self) { return percent("<function %s>", self.attr("__qualname__")); }

// A module function that reports its defaults the way a function made by `def` does
// (`__defaults__`, `__kwdefaults__`, a signature holding the very default objects).
// A built-in function cannot carry them, so this is a small callable object.
py::object function_with_defaults(py::module_& m, const char* name, py::object impl,
                                  std::initializer_list<const char*> params, py::tuple defaults) {
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "function";
    // a call of the object is a call of `impl` itself, which binds the arguments
    ns["__call__"] = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(impl);
    ns["__repr__"] = pyutil::fast_method("function.__repr__", nullptr, {"self"}, &function_repr);
    py::object cls = type("function", py::make_tuple(py::module_::import("builtins").attr("object")), ns);

    py::object fn = cls();
    fn.attr("__name__") = name;
    fn.attr("__qualname__") = name;
    fn.attr("__module__") = m.attr("__name__");
    fn.attr("__doc__") = py::none();
    fn.attr("__defaults__") = defaults;
    fn.attr("__kwdefaults__") = py::none();

    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list parameters;
    std::size_t first_default = params.size() - defaults.size();
    std::size_t k = 0;
    for (const char* p : params) {
        if (k < first_default)
            parameters.append(parameter(p, kind));
        else
            parameters.append(parameter(p, kind, py::arg("default") = defaults[k - first_default]));
        ++k;
    }
    fn.attr("__signature__") = inspect.attr("Signature")(parameters);
    return fn;
}

}  // namespace

void register_names(py::module_& m) {
    m.attr("showable_cell_value") = pyutil::fast_function(
        "showable_cell_value", "showable_cell_value(celltype, cellvalue, datemode)\n--\n\n", m,
        {"celltype", "cellvalue", "datemode"}, &showable_cell_value);
    m.attr("scope_as_string") = pyutil::fast_function(
        "scope_as_string", "scope_as_string(book, scope)\n--\n\n", m, {"book", "scope"}, &scope_as_string);

    // The stream default is the sys.stdout of this moment, as a def statement would
    // fix it; the lines themselves always go to the current standard output.
    py::object stdout_now = m.attr("sys").attr("stdout");
    py::object impl = pyutil::fast_function("show_name_object", nullptr, m,
                                            {"book", "nobj", {"show_contents", 0}, {"f", stdout_now}},
                                            &show_name_object);
    m.attr("show_name_object") = function_with_defaults(
        m, "show_name_object", impl, {"book", "nobj", "show_contents", "f"},
        py::make_tuple(0, stdout_now));
}

}  // namespace excel
