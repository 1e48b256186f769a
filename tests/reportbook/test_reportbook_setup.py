import inspect
import pickle
import subprocess
import sys
import types

import pytest

import corvane.trainkit.reportbook as rb


def test_constants_in_order_with_their_values():
    names = [n for n in vars(rb) if n in
             ("simpleRangeType", "multiRangesType", "levsumcomment", "SUBSTITUTE_FIELD", "gmProperties")]
    assert names == ["simpleRangeType", "multiRangesType", "levsumcomment", "SUBSTITUTE_FIELD", "gmProperties"]
    assert rb.simpleRangeType == ["csv", "txt"]
    assert rb.multiRangesType == ["xls", "xlsx", "xlsm"]
    assert rb.levsumcomment % 12 == (
        "The sum of leverages must be an integer equal the number of parameters of the model ( 12 )")
    assert rb.SUBSTITUTE_FIELD == {"PRESS": "VLOO score", "StdDev": "RMSE", "StdDevBiasless": "biasless RMSE"}
    with pytest.raises(KeyError):
        rb.SUBSTITUTE_FIELD["RMSE"]
    assert type(rb.gmProperties).__name__ == "OrderedDict"
    assert list(rb.gmProperties) == ["title", "subject", "author", "company", "category", "keywords", "comments"]
    assert rb.gmProperties["company"] == "NORDAL"
    assert rb.gmProperties["comments"] == "Created with Python and vx1 or Tarsil_qb"
    assert isinstance(rb.gmProperties["author"], str) and rb.gmProperties["author"]


def test_imports_are_bound_in_the_module():
    import numpy
    import xlsxwriter.utility as xu
    from corvane.trainkit import filetoolbox, utils

    assert rb.np is numpy
    assert rb.xl_range is xu.xl_range and rb.xl_col_to_name is xu.xl_col_to_name
    assert rb.decorfile is filetoolbox.decorfile and rb.IndexFilename is filetoolbox.IndexFilename
    assert rb.callerstr is utils.callerstr and rb.callerView is utils.callerView


def test_second_name_gives_the_same_module_objects():
    code = (
        "import corvane.trainkit.reportbook as a\n"
        "import trainkit.reportbook as b\n"
        "assert a.gmProperties is b.gmProperties and a.SUBSTITUTE_FIELD is b.SUBSTITUTE_FIELD\n"
        "assert a.getCustomDict is b.getCustomDict and a.simpleRangeType is b.simpleRangeType\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_short_name_alone_fails_on_the_relative_imports():
    code = (
        "import sys\n"
        "try:\n"
        "    import trainkit.reportbook\n"
        "except ImportError:\n"
        "    sys.exit(0)\n"
        "sys.exit(1)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


SIGNATURES = [
    ("getCustomDict", "(options, versionDict=None)"),
    ("createFileInfo", "(filename, gmProperties, gmCustomProperties)"),
    ("getLevFormat", "(Book)"),
    ("getThresholdFormat", "(Book)"),
    ("getBestTrainChart", "(Book, expectedcol, computedcol, datacount, pptyname, besttrain, pptyunit, "
                          "mastersheetname, decorator='', titleprefix='', chartname='')"),
    ("getTestChart", "(Book, expectedcol, computedcol, names, colors, shapes, pptyname, pptyunit, "
                     "testsheetname, datacount, decorator)"),
    ("getSheet", "(writer, sheetname)"),
    ("new_rows_line_chart", "(Book, sheetname, datarow, width, stddevvalues=[], title='', x_axis='', y_axis='')"),
    ("new_line_chart", "(Book, sheetname, datacount, IDcol, RMSEcol, VLOOcol, title, x_axis='', y_axis='')"),
    ("new_scatter_chart", "(Book, names, sheetname, datacount, expectedcol, computedcol, labelcol, title, "
                          "x_axis, y_axis, colors, shapes, diagonalcolor='green')"),
    ("outputmarker", "(filename, indirect=False)"),
]

SHEET = "(Book, Sheet, Frame)"
LATER_SIGNATURES = [
    ("getResFormat", "(Book)"),
    ("getRoundoffFormat", "(Book)"),
    ("getMeasuredFormat", "(Book)"),
    ("getTextCenteredFormat", "(Book)"),
    ("getIDformat", "(Book)"),
    ("getIntegerformat", "(Book)"),
    ("getMaxrecFormat", "(Book)"),
    ("enrichUsageSheet", SHEET),
    ("enrichRecapSheet", SHEET),
    ("enrichResultSheet", SHEET),
    ("enrichTrainSheet", "(Book, Sheet, Frame, resultcount, besttrain, resultColumn, pptyname, paramcount)"),
    ("enrichTestSheet", "(Book, Sheet, Frame, resultColumn, maxreclist, leveragethreshold, verbose)"),
    ("enrichLOOTrainSheet", "(Book, Sheet, Frame, resultColumn, LOOlen, resultCount, verbose)"),
    ("enrichLOOTestSheet", SHEET),
    ("enrichBSTrainSheet", SHEET),
    ("enrichBSTestSheet", SHEET),
    ("initiateExcelWriter", "(excelwriter, modeldic, gmCustomProperties, origin='', recap=False)"),
    ("enrichExcelFile", "(excelwriter, pptyname, besttrainindex=0, sheetList=[], frameList=[], "
                        "paramcount=0, resultcount=0, leveragethreshold=1.0, maxreclist=['_'], "
                        "trainresultColumn=1, testresultColumn=4, LOOResultTrainColumn=3, loowidth=1, "
                        "LOOlen=0, pptyunit='', decorindex=0, traintype='', verbosexls=0)"),
    ("enrichRecapExcelFile", "(excelwriter, options, recapname='', recapframe=None, nametemplate='', "
                             "sumaryframelist=[])"),
    ("finishExcel", "(excelwriter, options, gmCustomProperties, sheetList, frameList, modeldic, "
                    "libfilename, IDlist, trainresultColumn, testresultColumn, LOOResultTrainColumn, "
                    "loowidth, traintype, tempres)"),
]


@pytest.mark.parametrize("name, signature", SIGNATURES)
def test_signatures(name, signature):
    function = getattr(rb, name)
    assert str(inspect.signature(function)) == signature
    assert function.__doc__ is None
    assert (function.__module__, function.__qualname__) == ("corvane.trainkit.reportbook", name)
    assert pickle.loads(pickle.dumps(function)) is function


@pytest.mark.parametrize("name, signature", LATER_SIGNATURES)
def test_writer_and_lifecycle_signatures(name, signature):
    function = getattr(rb, name)
    assert str(inspect.signature(function)) == signature
    assert type(function) is type(rb.getSheet)
    assert (function.__module__, function.__name__, function.__qualname__) == (
        "corvane.trainkit.reportbook", name, name)
    assert pickle.loads(pickle.dumps(function)) is function
    # no generated signature line in front of a docstring
    assert function.__doc__ is None or not function.__doc__.startswith(name)


def test_every_function_is_in_the_tables():
    names = {n for n, f in vars(rb).items() if callable(f) and type(f) is type(rb.getSheet)}
    assert len(names) == 31
    assert names == {n for n, _ in SIGNATURES + LATER_SIGNATURES}


@pytest.mark.parametrize("call, message", [
    (lambda: rb.enrichTrainSheet(1, 2, 3, 4, 5, 6, 7),
     "enrichTrainSheet() missing 1 required positional argument: 'paramcount'"),
    (lambda: rb.enrichBSTestSheet(1, 2, 3, 4),
     "enrichBSTestSheet() takes 3 positional arguments but 4 were given"),
    (lambda: rb.enrichResultSheet(1, 2, Frame=3, frame=4),
     "enrichResultSheet() got an unexpected keyword argument 'frame'"),
    (lambda: rb.enrichLOOTrainSheet(1, 2, 3, 4, 5, 6, 7, Book=1),
     "enrichLOOTrainSheet() got multiple values for argument 'Book'"),
    (lambda: rb.initiateExcelWriter(1, 2, 3, 4, 5, 6),
     "initiateExcelWriter() takes from 3 to 5 positional arguments but 6 were given"),
    (lambda: rb.enrichExcelFile(pptyname="p"),
     "enrichExcelFile() missing 1 required positional argument: 'excelwriter'"),
    (lambda: rb.enrichRecapExcelFile(None, None, recapName="r"),
     "enrichRecapExcelFile() got an unexpected keyword argument 'recapName'"),
    (lambda: rb.finishExcel(*range(13)),
     "finishExcel() missing 1 required positional argument: 'tempres'"),
])
def test_wrong_calls_get_the_interpreters_messages(call, message):
    with pytest.raises(TypeError) as failure:
        call()
    assert str(failure.value) == message


def test_functions_follow_the_module_order():
    order = ["getCustomDict", "createFileInfo", "getLevFormat", "getResFormat", "getRoundoffFormat",
             "getMeasuredFormat", "getTextCenteredFormat", "getIDformat", "getIntegerformat",
             "getMaxrecFormat", "getThresholdFormat", "getBestTrainChart", "getTestChart", "getSheet",
             "enrichUsageSheet", "enrichRecapSheet", "enrichResultSheet", "enrichTrainSheet",
             "enrichTestSheet", "enrichLOOTrainSheet", "enrichLOOTestSheet", "enrichBSTrainSheet",
             "enrichBSTestSheet", "new_rows_line_chart", "new_line_chart", "new_scatter_chart",
             "outputmarker", "initiateExcelWriter", "enrichExcelFile", "enrichRecapExcelFile",
             "finishExcel"]
    present = [n for n in vars(rb) if n in order]
    assert present == order


@pytest.mark.parametrize("call", [
    lambda: rb.getSheet(types.SimpleNamespace(sheets={})),
    lambda: rb.getSheet(None, "a", "b"),
    lambda: rb.getSheet(writer=None, sheetname="a", other=1),
    lambda: rb.outputmarker("x", filename="y"),
])
def test_bad_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


class Sheets:
    """A mapping that counts its lookups."""

    def __init__(self, items):
        self.items = items
        self.calls = []

    def __contains__(self, key):
        self.calls.append(("in", key))
        return key in self.items

    def __getitem__(self, key):
        self.calls.append(("get", key))
        return self.items[key]


def test_get_sheet():
    sheet = object()
    writer = types.SimpleNamespace(sheets=Sheets({"Result": sheet}))
    assert rb.getSheet(writer, "Result") is sheet
    assert rb.getSheet(writer=writer, sheetname="Test") is None
    assert writer.sheets.calls == [("in", "Result"), ("get", "Result"), ("in", "Test")]


@pytest.mark.parametrize("writer, name, error", [
    (object(), "Result", AttributeError),
    (types.SimpleNamespace(sheets={}), [], TypeError),
])
def test_get_sheet_errors_propagate(writer, name, error):
    with pytest.raises(error):
        rb.getSheet(writer, name)


@pytest.mark.parametrize("args, expected", [
    (("/out",), "<container>/out"),
    (("/out", False), "<container>/out"),
    (("/out", None), "<container>/out"),
    (("/out", 0), "<container>/out"),
    (("/out", ""), "<container>/out"),
    ((12, False), "<container>12"),
    ((("one",), False), "<container>one"),
])
def test_outputmarker_marks_direct_output(args, expected):
    assert rb.outputmarker(*args) == expected


@pytest.mark.parametrize("indirect", [True, 1, "yes", [0]])
def test_outputmarker_gives_the_folder_itself_when_indirect(indirect):
    folder = ["not", "a", "text"]
    assert rb.outputmarker(folder, indirect=indirect) is folder


def test_outputmarker_two_item_tuple_fails_in_formatting():
    with pytest.raises(TypeError):
        rb.outputmarker(("a", "b"))
