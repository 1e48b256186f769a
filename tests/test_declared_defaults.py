"""A parameter a call leaves out takes the default its signature shows, however the call
is made: left out at the end of a call by position, or left out beside others given by
keyword. Every callable the three modules define with a default is either called here
or listed with the reason it is not, so a new one cannot slip past."""
import inspect
import os
import types

import openpyxl
import pytest
import xlwt

import corvane.trainkit.reportbook as rb
import corvane.velder.datareader._excel as ex
import corvane.velder.datareader.fileprobe as fp

MODULES = (ex, rb, fp)


def declared_with_defaults():
    """{"<module>.<name>": callable} of the module functions and class members each
    module defines itself that have a parameter with a default."""
    found = {}
    for module in MODULES:
        short = module.__name__.rsplit(".", 1)[-1]
        for name, obj in vars(module).items():
            if getattr(obj, "__module__", None) != module.__name__:
                continue  # imported, not the module's own
            members = {"%s.%s" % (name, k): v for k, v in vars(obj).items()} if isinstance(obj, type) \
                else {name: obj}
            for qualname, member in members.items():
                if not callable(member):
                    continue
                try:
                    parameters = inspect.signature(member).parameters.values()
                except (TypeError, ValueError):
                    continue
                if any(p.default is not p.empty for p in parameters):
                    found["%s.%s" % (short, qualname)] = member
    return found


def state(obj):
    """An instance's attributes, library objects among them by their class name."""
    plain = (bool, int, float, str, type(None), list, tuple, dict)
    return {k: v if isinstance(v, plain) else type(v).__name__ for k, v in vars(obj).items()}


def constructed(cls):
    return lambda *args, **kwargs: state(cls(*args, **kwargs))


def on_new(make, method):
    """`method` called on a new instance each time; its result (a generator's items),
    then the instance's state and the cells it holds for writing."""
    def call(*args, **kwargs):
        obj = make()
        result = getattr(obj, method)(*args, **kwargs)
        if isinstance(result, types.GeneratorType):
            result = list(result)
        sheet = vars(obj).get("worksheet")
        cells = [(c.coordinate, c.value) for row in sheet.iter_rows() for c in row] if sheet else None
        return result, state(obj), cells
    return call


class Files:
    """Small files of each kind the data sources read, and a path to write to."""

    def __init__(self, folder):
        self.folder = folder
        self.csv = str(folder / "data.csv")
        with open(self.csv, "w", encoding="utf-8") as f:
            f.write("a;b\n1;2\n3;4\n")
        self.xlsx = str(folder / "data.xlsx")
        wb = openpyxl.Workbook()
        for row in (["a", "b"], [1, 2], [3, 4]):
            wb.active.append(row)
        wb.save(self.xlsx)
        self.xls = str(folder / "data.xls")
        wb = xlwt.Workbook()
        sheet = wb.add_sheet("data")
        for (r, c), value in {(0, 0): "a", (0, 1): "b", (1, 0): 1, (1, 1): 2}.items():
            sheet.write(r, c, value)
        wb.save(self.xls)
        self.out = str(folder / "out.xlsx")  # a book to write, never there before the call


def saved_after(files, *args, **kwargs):
    """A new book holding one value saved by save(*args, **kwargs): the cells saved."""
    if os.path.exists(files.out):
        os.remove(files.out)
    book = ex.Excel(files.out)
    book.write(7)
    book.save(*args, **kwargs)
    ws = openpyxl.load_workbook(book.filename).active
    return [(c.coordinate, c.value) for row in ws.iter_rows() for c in row]


# "<module>.<name>": files -> (call, the arguments before the defaulted ones). A class
# member's call supplies its instance: the arguments start after `self`.
CALLS = {
    "_excel.column_index_from_string": lambda f: (ex.column_index_from_string, ("ab",)),
    "_excel.get_cell_str": lambda f: (ex.get_cell_str, (109, 27)),
    "_excel.get_range_str": lambda f: (ex.get_range_str, (3, 2)),
    "_excel.ExcelBase.__init__": lambda f: (constructed(ex.ExcelBase), (f.csv,)),
    "_excel.ExcelBase.prepareIter": lambda f: (on_new(lambda: ex.ExcelBase(f.csv), "prepareIter"), ()),
    "_excel.ExcelMS.__init__": lambda f: (constructed(ex.ExcelMS), (f.xlsx,)),
    "_excel.ExcelMS.iterData": lambda f: (on_new(lambda: ex.Excel(f.xlsx, load=True, arange="A1:B3"), "iterData"),
                                           ()),
    "_excel.ExcelCsv.__init__": lambda f: (constructed(ex.ExcelCsv), (f.csv,)),
    "_excel.ExcelCsv._load": lambda f: (on_new(lambda: ex.ExcelCsv(f.csv, load=False), "_load"), ()),
    "_excel.ExcelCsv.iterData": lambda f: (on_new(lambda: ex.ExcelCsv(f.csv), "iterData"), ()),
    "_excel.Excel.__init__": lambda f: (constructed(ex.Excel), (f.xlsx,)),
    "_excel.Excel._load": lambda f: (on_new(lambda: ex.Excel(f.xlsx), "_load"), ()),
    "_excel.Excel.get_field_list": lambda f: (on_new(lambda: ex.Excel(f.xlsx, load=True), "get_field_list"),
                                              ("A1:B3",)),
    "_excel.Excel.get_data_ranges": lambda f: (on_new(lambda: ex.Excel(f.xlsx, load=True), "get_data_ranges"),
                                               ()),
    "_excel.Excel.save": lambda f: (lambda *a, **k: saved_after(f, *a, **k), ()),
    "_excel.Excel.write": lambda f: (on_new(lambda: ex.Excel(f.out), "write"), ([1, 2],)),
    "_excel.Excel.write_row": lambda f: (on_new(lambda: ex.Excel(f.out), "write_row"), ([1, 2],)),
    "_excel.ExcelXP.__init__": lambda f: (constructed(ex.ExcelXP), (f.xls,)),
    "_excel.ExcelXP.get_data_ranges": lambda f: (on_new(lambda: ex.ExcelXP(f.xls, load=True), "get_data_ranges"),
                                                 ()),
    "_excel.ExcelXP.get_field_list": lambda f: (on_new(lambda: ex.ExcelXP(f.xls, load=True), "get_field_list"),
                                                ("A1:B2",)),
    "reportbook.outputmarker": lambda f: (rb.outputmarker, ("x",)),
    "fileprobe.getDataFileRanges": lambda f: (fp.getDataFileRanges, (f.csv,)),
    "fileprobe.inspectFile": lambda f: (fp.inspectFile, (f.csv,)),
}

NOT_CALLED = {
    "_excel.show_name_object": "needs a defined name of an xls book; prints to the stream of its default",
    "reportbook.getCustomDict": "needs the whole option set of a training run",
    "reportbook.getBestTrainChart": "needs a report being written",
    "reportbook.new_rows_line_chart": "needs a report being written",
    "reportbook.new_line_chart": "needs a report being written",
    "reportbook.new_scatter_chart": "needs a report being written",
    "reportbook.initiateExcelWriter": "needs a report being written",
    "reportbook.enrichExcelFile": "needs a report being written",
    "reportbook.enrichRecapExcelFile": "needs a report being written",
}


def test_every_callable_with_defaults_is_called_or_excused():
    assert sorted(declared_with_defaults()) == sorted(set(CALLS) | set(NOT_CALLED))


def call_forms(parameters, given):
    """(args, kwargs) for every way to leave out defaulted parameters: all of them; all
    but the first k given by position; all but one given by keyword; one given by
    keyword and the rest left out; each given its declared default."""
    defaulted = [p for p in parameters[len(given):]
                 if p.default is not p.empty and p.kind is p.POSITIONAL_OR_KEYWORD]
    yield given, {}
    for k in range(1, len(defaulted) + 1):
        yield given + tuple(p.default for p in defaulted[:k]), {}
    for p in defaulted:
        yield given, {q.name: q.default for q in defaulted if q is not p}
        yield given, {p.name: p.default}


def outcome(call, args, kwargs):
    try:
        return "returned", call(*args, **kwargs)
    except Exception as error:  # the failure must be the same one too
        return "raised", type(error), str(error)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_left_out_defaults_are_the_declared_ones(name, tmp_path):
    member = declared_with_defaults()[name]
    call, given = CALLS[name](Files(tmp_path))
    parameters = list(inspect.signature(member).parameters.values())
    if "." in name.split(".", 1)[1]:
        parameters = parameters[1:]  # the instance is the call's own
    forms = list(call_forms(parameters, given))
    assert len(forms) > 1
    expected = outcome(call, *forms[0])
    assert expected[0] == "returned", expected
    for args, kwargs in forms[1:]:
        assert outcome(call, args, kwargs) == expected, (args, kwargs)
