"""Finishing report workbooks: properties, the Utilities sheet, slot and recap enrichment,
and the whole road of a training run's workbook, read back from the written files."""
import errno
import io
import math
import os
import re
import stat
import zipfile
from collections import OrderedDict
from contextlib import contextmanager
from types import SimpleNamespace

import numpy as np
import openpyxl
import pandas as pd
import pytest
import xlsxwriter

import corvane.trainkit.reportbook as rb

SHEETS = ["result", "train", "test", "lootrain", "lootest", "bstrain", "bstest"]
IDS = [12, 3, 7, 9]


# ---------------------------------------------------------------------------
# A small training run

def run_frames(trainings=len(IDS), rows=10, values=None):
    """The frames of a run; values(shape) fills them (random numbers by default)."""
    values = np.random.default_rng(7).random if values is None else values
    ids = (IDS * (trainings // len(IDS) + 1))[:trainings]
    result = pd.DataFrame(values((trainings, 3)), columns=["RMSE", "VLOO score", "roundoff"],
                          index=pd.Index(ids, name="ID"))
    train_cols = ["x1", "x2", "measured"] + [
        "%s%d" % (kind, g) for g in range(trainings) for kind in ("computed", "residual", "lev", "vloo")]
    train = pd.DataFrame(values((rows, len(train_cols))), columns=train_cols)
    test_cols = ["x1", "x2", "x3", "measured", "avg5", "count5"] + [
        "%s%d" % (kind, g) for g in range(trainings) for kind in ("model", "lev")]
    test = pd.DataFrame(values((6, len(test_cols))), columns=test_cols)
    lootrain = pd.DataFrame(values((rows, 8)), columns=["x1", "measured"] + ["loo%d" % i for i in range(6)])
    lootest = pd.DataFrame(values((5, 4)), columns=["a", "b", "c", "d"])
    bstrain = pd.DataFrame(values((rows, 9)), columns=["c%d" % i for i in range(9)])
    bstest = pd.DataFrame(values((5, 3)), columns=["a", "b", "c"])
    return [result, train, test, lootrain, lootest, bstrain, bstest]


def write_frames(tempres, frames, names=SHEETS):
    writer = pd.ExcelWriter(tempres, engine="xlsxwriter")
    for name, frame in zip(names, frames):
        if frame is not None:
            frame.to_excel(writer, sheet_name=name)
    return writer


def run_options(tmp_path, **changes):
    out = tmp_path / "out"
    out.mkdir(exist_ok=True)
    options = SimpleNamespace(
        root="run", propertyName="logP", propertyunit="mol/L", datacount=10,
        savedir=str(tmp_path / "saved"), configstrMem="2-3-1 tanh",
        copytxtcsv=True, copyexcel=True, targetfolder=str(out), indirectoutput=False,
        outfile=io.StringIO(), loomaxrec=2, leveragethreshold=float("inf"), multimaxrec=[5],
        maxrec=5, verbosexls=0, caller="tests", externpath="")
    for key, value in changes.items():
        if value is None:
            delattr(options, key)
        else:
            setattr(options, key, value)
    return options


def custom_table():
    # The shape the run's table has when it reaches the workbook road.
    return OrderedDict([
        ("Mark", ("", "text")),
        ("Hidden neurons", (-1, "number")),
        ("Parameter count", (-1, "number")),
        ("Test selection threshold", ("infinite", "text")),
        ("Best trainings", (5, "number")),
    ])


def model():
    return {"paramCount": 13, "mark": "M1", "hidden": 3, "config": "2-3-1"}


def finish(tmp_path, options, table=None, modeldic=None, frames=None, sheets=SHEETS, tempres=None):
    frames = run_frames() if frames is None else frames
    tempres = str(tmp_path / "tempres.xlsx") if tempres is None else tempres
    writer = write_frames(tempres, frames)
    table = custom_table() if table is None else table
    modeldic = model() if modeldic is None else modeldic
    name = rb.finishExcel(writer, options, table, sheets, frames, modeldic, "lib.so", IDS,
                          3, 4, 3, 1, "standard", tempres)
    return name, writer, table, modeldic


def custom_properties(path):
    xml = zipfile.ZipFile(path).read("docProps/custom.xml").decode()
    return re.findall(r'name="([^"]*)"><vt:(\w+)>([^<]*)<', xml)


def zip_text(path, member):
    return zipfile.ZipFile(path).read(member).decode()


@contextmanager
def umask(value):
    old = os.umask(value)
    try:
        yield
    finally:
        os.umask(old)


@pytest.fixture
def no_vba(tmp_path, monkeypatch):
    monkeypatch.setattr(rb, "vbaProjectCandidates", (str(tmp_path / "nowhere" / "vbaProject.bin"),))


# ---------------------------------------------------------------------------
# The training workbook road

@pytest.mark.parametrize("copytxtcsv", [True, False])
def test_finish_writes_the_workbook_at_its_final_name(tmp_path, no_vba, copytxtcsv):
    options = run_options(tmp_path, copytxtcsv=copytxtcsv)
    tempres = tmp_path / "tempres.xlsx"
    with umask(0o027):
        name, _, table, modeldic = finish(tmp_path, options)

    final = tmp_path / "out" / "run.xlsx"
    assert name == str(final)
    assert final.is_file() and not tempres.exists()
    assert stat.S_IMODE(final.stat().st_mode) == 0o640
    info = tmp_path / "out" / "traininfo.txt"
    folder_line = "results in folder: <container>%s\n" % options.targetfolder
    file_line = "results in file: %s\n" % final
    assert options.outfile.getvalue() == (folder_line + file_line if copytxtcsv else file_line)
    assert info.exists() == copytxtcsv
    if copytxtcsv:
        # The text file shows the table before the workbook step changed it.
        lines = info.read_text().split("\n")
        assert "Hidden neurons: -1" in lines and "Data count: 10" in lines
        assert "Target folder: %s" % options.savedir in lines
        assert not any(line.startswith("Configuration string") for line in lines)

    # The caller's table and model description, changed in place.
    assert list(table) == ["Mark", "Hidden neurons", "Parameter count", "Test selection threshold",
                           "Best trainings", "Data count", "Target folder", "Configuration string"]
    assert table["Data count"] == (10, "Number")
    assert table["Target folder"] == (options.savedir, "text")
    assert table["Hidden neurons"] == (3, "number") and table["Mark"] == ("M1", "text")
    assert modeldic["configmem"] == "2-3-1 tanh"

    props = custom_properties(final)
    assert props[0] == ("IsZavorizovuriResult", "bool", "true")
    assert [p[0] for p in props[1:]] == list(table)
    assert ("Hidden neurons", "r8", "3") in props and ("Data count", "lpwstr", "10") in props
    core = zip_text(final, "docProps/core.xml")
    assert "<dc:title>%s</dc:title>" % rb.gmProperties["title"] in core
    assert 'windowWidth="22350" windowHeight="19500"' in zip_text(final, "xl/workbook.xml")

    book = openpyxl.load_workbook(final)
    assert book.sheetnames == SHEETS + ["Utilities", "Training #12 chart(5)", "VLOO #12 chart(5)",
                                        "Test result chart(5)", "LOO mean"]
    utility = book["Utilities"]
    assert utility.sheet_state == "hidden"
    assert (utility["B2"].value, utility["C2"].value) == ("property", "value")
    listed = {utility.cell(row, 2).value: utility.cell(row, 3).value for row in range(3, 3 + len(table))}
    assert listed["Hidden neurons"] == 3 and listed["Mark"] == "M1"
    assert listed["Target folder"] == options.savedir and listed["Data count"] == 10
    # The result line chart sits at G2 of the result sheet.
    anchor = book["result"]._charts[0].anchor._from
    assert (anchor.row, anchor.col) == (1, 6)
    assert book["train"]["A13"].value == "SUM"


def steps(shape):
    """Frame values without randomness, each exact in binary, so that what the charts
    cache of them is the same on every run."""
    return np.arange(np.prod(shape), dtype=float).reshape(shape) / 8


def test_finish_writes_the_stored_charts_and_properties(tmp_path, no_vba, stored, written_parts):
    # The properties record the folder results are saved to: a fixed one keeps them
    # comparable.
    options = run_options(tmp_path, copytxtcsv=False, savedir="/runs/logP/saved")
    name, *_ = finish(tmp_path, options, frames=run_frames(values=steps))
    stored.check_parts(written_parts(name), "finish")


@pytest.mark.parametrize("copytxtcsv", [True, False])
def test_finish_without_workbook_leaves_the_writer_alone(tmp_path, copytxtcsv):
    options = run_options(tmp_path, copyexcel=False, copytxtcsv=copytxtcsv)
    name, writer, table, modeldic = finish(tmp_path, options)
    assert name == ""
    assert (tmp_path / "tempres.xlsx").stat().st_size == 0  # the writer never saved
    assert not writer.book.fileclosed and "Utilities" not in writer.book.sheetnames
    assert os.listdir(tmp_path / "out") == (["traininfo.txt"] if copytxtcsv else [])
    expected = "results in folder: <container>%s\n" % options.targetfolder if copytxtcsv else ""
    assert options.outfile.getvalue() == expected
    assert table["Data count"] == (10, "Number") and table["Target folder"][1] == "text"
    assert table["Hidden neurons"] == (-1, "number")  # no workbook step
    assert modeldic["configmem"] == "2-3-1 tanh"
    writer.close()


def test_vba_project_is_looked_for_in_the_installed_places_by_default():
    assert list(rb.vbaProjectCandidates) == ["/vbaProject.bin", "/data/vbaProject.bin"]


def test_finish_attaches_the_first_installed_vba_project(tmp_path, monkeypatch):
    installed = tmp_path / "data" / "vbaProject.bin"
    installed.parent.mkdir()
    installed.write_bytes(b"\xd0\xcf\x11\xe0 not a real project")
    monkeypatch.setattr(rb, "vbaProjectCandidates", (str(tmp_path / "vbaProject.bin"), str(installed)))
    options = run_options(tmp_path, indirectoutput=True)
    (tmp_path / "out" / "run.xlsm").write_text("taken")
    name, *_ = finish(tmp_path, options)
    assert name == str(tmp_path / "out" / "run(1).xlsm")
    assert zipfile.ZipFile(name).read("xl/vbaProject.bin") == installed.read_bytes()
    assert 'codeName="ThisWorkbook"' in zip_text(name, "xl/workbook.xml")
    assert options.outfile.getvalue().startswith("results in folder: %s\n" % options.targetfolder)


@pytest.mark.parametrize("decorated, expected", [
    ("run(3).xlsm", "run.xlsx"),
    ("run.xlsm", "run.xlsx"),
    ("a(b)c(2).xlsm", "a(b)c.xlsx"),
    ("run).xlsm", "run).xlsx"),
    ("exp(1)/model).xlsm", "exp(1)/model).xlsx"),  # folders are never cut
])
def test_finish_drops_the_index_of_the_xlsx_name(tmp_path, monkeypatch, no_vba, decorated, expected):
    (tmp_path / "exp(1)").mkdir()
    seen = []
    monkeypatch.setattr(rb, "decorfile", lambda path, options, ext, indextemplate: (
        str(tmp_path / decorated) if ext == ".xlsm" else path + ext))
    monkeypatch.setattr(rb, "IndexFilename", lambda name: seen.append(name) or name)
    name, *_ = finish(tmp_path, run_options(tmp_path, copytxtcsv=False))
    assert seen == [str(tmp_path / expected)] and name == seen[0]
    assert os.path.isfile(name)


def test_finish_keeps_a_file_already_at_the_final_name(tmp_path, monkeypatch, no_vba):
    final = tmp_path / "out" / "run.xlsx"
    options = run_options(tmp_path)
    final.write_text("earlier results")
    monkeypatch.setattr(rb, "IndexFilename", lambda name: name)
    with umask(0):
        with pytest.raises(FileExistsError):
            finish(tmp_path, options)
    assert final.read_text() == "earlier results"
    tempres = tmp_path / "tempres.xlsx"
    assert stat.S_IMODE(tempres.stat().st_mode) == 0o666
    assert "Utilities" in openpyxl.load_workbook(tempres).sheetnames
    assert "results in file" not in options.outfile.getvalue()


def os_with(**changes):
    """The `os` module as reportbook sees it, with names replaced ("path_x" for os.path.x)."""
    path = SimpleNamespace(**vars(os.path))
    module = SimpleNamespace(**vars(os))
    module.path = path
    for name, value in changes.items():
        target, attr = (path, name[5:]) if name.startswith("path_") else (module, name)
        if value is None:
            delattr(target, attr)
        else:
            setattr(target, attr, value)
    return module


def test_finish_keeps_a_file_that_appears_after_any_check(tmp_path, monkeypatch, no_vba):
    # The final name is taken while the workbook is saved: a check made earlier saw it free.
    options = run_options(tmp_path)
    final = tmp_path / "out" / "run.xlsx"
    final.write_text("earlier results")
    monkeypatch.setattr(rb, "IndexFilename", lambda name: name)
    monkeypatch.setattr(rb, "os", os_with(path_lexists=lambda p: False, path_exists=lambda p: False))
    with pytest.raises(FileExistsError):
        finish(tmp_path, options)
    assert final.read_text() == "earlier results"
    assert "Utilities" in openpyxl.load_workbook(tmp_path / "tempres.xlsx").sheetnames


def refuse_link(code):
    def link(src, dst):
        raise OSError(code, os.strerror(code), src, None, dst)
    return link


@pytest.mark.parametrize("link", [
    refuse_link(errno.EPERM), refuse_link(errno.EXDEV), refuse_link(errno.EOPNOTSUPP), None])
@pytest.mark.parametrize("taken", [False, True])
def test_finish_without_hard_links_checks_then_renames(tmp_path, monkeypatch, no_vba, link, taken):
    options = run_options(tmp_path)
    final = tmp_path / "out" / "run.xlsx"
    if taken:
        final.write_text("earlier results")
    monkeypatch.setattr(rb, "IndexFilename", lambda name: name)
    monkeypatch.setattr(rb, "os", os_with(link=link))
    tempres = tmp_path / "tempres.xlsx"
    if taken:
        with pytest.raises(FileExistsError):
            finish(tmp_path, options)
        assert final.read_text() == "earlier results" and tempres.exists()
    else:
        assert finish(tmp_path, options)[0] == str(final)
        assert "Utilities" in openpyxl.load_workbook(final).sheetnames and not tempres.exists()


def test_finish_link_failure_propagates_and_keeps_the_workbook(tmp_path, monkeypatch, no_vba):
    monkeypatch.setattr(rb, "os", os_with(link=refuse_link(errno.EACCES)))
    with pytest.raises(PermissionError):
        finish(tmp_path, run_options(tmp_path))
    assert (tmp_path / "tempres.xlsx").exists() and os.listdir(tmp_path / "out") == ["traininfo.txt"]


@pytest.mark.parametrize("frames, count", [
    ([None, "train9"] + [None] * 5, 2),
    ([None, "train11"] + [None] * 5, 2),
    ([None, "train13"] + [None] * 5, 3),
    ([None] * 7, 0),
    (["result12", "train9"] + [None] * 5, 12),
])
def test_finish_counts_the_trainings(tmp_path, monkeypatch, no_vba, frames, count):
    made = {"result12": pd.DataFrame(np.zeros((12, 3))), "train9": pd.DataFrame(np.zeros((3, 9))),
            "train11": pd.DataFrame(np.zeros((3, 11))), "train13": pd.DataFrame(np.zeros((3, 13)))}
    frames = [made.get(f) for f in frames]
    seen = {}
    monkeypatch.setattr(rb, "enrichExcelFile", lambda writer, pptyname, **kw: seen.update(kw))
    finish(tmp_path, run_options(tmp_path, copytxtcsv=False), frames=frames, sheets=["none"] * 7)
    assert seen["resultcount"] == count
    assert list(seen) == ["besttrainindex", "sheetList", "frameList", "paramcount", "resultcount",
                          "leveragethreshold", "maxreclist", "trainresultColumn", "testresultColumn",
                          "LOOResultTrainColumn", "loowidth", "LOOlen", "pptyunit", "decorindex",
                          "traintype", "verbosexls"]


@pytest.mark.parametrize("counts, expected", [
    ({"modelCount": 3}, (3, "Number")),
    ({"modelcount": 4}, (4, "Number")),
    ({"modelcount": 1}, None),
    ({}, None),
])
def test_finish_model_count_by_either_spelling(tmp_path, counts, expected):
    options = run_options(tmp_path, copyexcel=False, copytxtcsv=False, **counts)
    _, writer, table, _ = finish(tmp_path, options)
    assert table.get("Model count") == expected
    assert list(table)[-1] == "Target folder"
    writer.close()


@pytest.mark.parametrize("change, error, table_changed", [
    (dict(options={"root": None}), AttributeError, False),
    (dict(modeldic={"paramCount": 13, "mark": "M1"}), KeyError, True),
    (dict(modeldic={"hidden": 3, "mark": "M1"}), KeyError, False),  # no parameter count anywhere
])
def test_finish_fails_before_writing_anything(tmp_path, change, error, table_changed):
    options = run_options(tmp_path, **change.get("options", {}))
    table = custom_table()
    tempres = str(tmp_path / "tempres.xlsx")
    frames = run_frames()
    writer = write_frames(tempres, frames)
    with pytest.raises(error):
        rb.finishExcel(writer, options, table, SHEETS, frames, change.get("modeldic", model()),
                       None, IDS, 3, 4, 3, 1, "", tempres)
    writer.close()
    assert options.outfile.getvalue() == "" and os.listdir(tmp_path / "out") == []
    assert ("Target folder" in table) == table_changed


def test_finish_with_six_sheet_names_fails_after_the_properties(tmp_path, no_vba):
    options = run_options(tmp_path, copytxtcsv=False)
    tempres = str(tmp_path / "tempres.xlsx")
    frames = run_frames()
    writer = write_frames(tempres, frames)
    with pytest.raises(ValueError, match="not enough values to unpack"):
        rb.finishExcel(writer, options, custom_table(), SHEETS[:6], frames, model(), None, IDS,
                       3, 4, 3, 1, "", tempres)
    assert "Utilities" in writer.book.sheetnames and not writer.book.fileclosed
    assert os.listdir(tmp_path / "out") == [] and options.outfile.getvalue() == ""
    writer.close()


# ---------------------------------------------------------------------------
# Properties and the Utilities sheet

@pytest.fixture
def book_writer(tmp_path):
    path = tmp_path / "props.xlsx"
    book = xlsxwriter.Workbook(str(path))
    book.add_worksheet("data")
    writer = SimpleNamespace(book=book)
    writer.path = path
    return writer


@pytest.mark.parametrize("recap, modeldic, expected", [
    (False, {"hidden": 4, "paramCount": 21, "mark": "m", "configmem": "x", "modelCount": 3},
     [("Mark", ("m", "text")), ("Hidden neurons", (4, "number")), ("Parameter count", (21, "number")),
      ("Test selection threshold", ("infinite", "text")), ("Best trainings", (5, "number")),
      ("Model count", (3, "number"))]),
    (True, {"hiddenlist": [2, 3], "paramCount": [9, 13], "mark": "m", "config": "c", "modelCount": 0},
     [("Mark", ("m", "text")), ("Hidden neuron list", ([2, 3], "text")),
      ("Parameter count list", ([9, 13], "text"))]),
    (True, {"hiddenlist": [2], "paramCount": [9], "mark": "m", "configmem": "cm"},
     [("Mark", ("m", "text")), ("Hidden neuron list", ([2], "text")),
      ("Parameter count list", ([9], "text")), ("Configuration string", ("cm", "text"))]),
])
def test_initiate_updates_the_table(book_writer, recap, modeldic, expected):
    table = custom_table()
    table["Model count"] = (7, "Number")
    assert rb.initiateExcelWriter(book_writer, modeldic, table, recap=recap) is book_writer
    assert list(table.items()) == expected
    book_writer.book.close()
    props = custom_properties(book_writer.path)
    assert [p[0] for p in props] == ["IsZavorizovuriResult"] + [k for k, _ in expected]


def test_initiate_without_model_description_records_the_table_as_is(book_writer):
    table = custom_table()
    table["Model count"] = (2, "Number")
    before = list(table.items())
    rb.initiateExcelWriter(book_writer, None, table, origin="")
    assert list(table.items()) == before
    assert [sheet.name for sheet in book_writer.book.worksheets()] == ["data"]
    book_writer.book.close()
    assert [p[0] for p in custom_properties(book_writer.path)][1:] == list(table)


def test_utilities_sheet_layout(book_writer, stored, written_parts):
    table = OrderedDict([
        ("Mark", ("abc", "text")),
        ("Hidden list", ([4, 8, 16], "text")),
        ("Skipped", (None, "text")),
        ("Nested", ([["a", "b"], ["c"]], "text")),
        ("Holes", ([["a", None, "b"]], "text")),
        ("Tuple item", ([(1, 2), "x", None], "text")),
        ("Threshold", (float("-inf"), "number")),
        ("Rate", (2.5, "number")),
        ("Data count", (40, "Number")),
        ("Empty", ([], "text")),
        ("Undefined", (float("nan"), "number")),
    ])
    rb.initiateExcelWriter(book_writer, None, table, origin="somewhere")
    book_writer.book.close()
    sheet = openpyxl.load_workbook(book_writer.path)["Utilities"]
    assert sheet.sheet_state == "hidden"
    rows = [[c.value for c in row] for row in sheet.iter_rows(min_row=1, max_row=13, max_col=7)]
    assert rows[0] == [None] * 7
    assert rows[1][:3] == [None, "property", "value"]
    assert rows[2][1:3] == ["Mark", "abc"]
    assert rows[3][1:5] == ["Hidden list", 4, 8, 16]
    assert rows[4] == [None] * 7
    assert rows[5][1:] == ["Nested", "a", "b", "|", "c", "|"]
    assert rows[6][1:6] == ["Holes", "a", None, "b", "|"]
    assert rows[7][1:5] == ["Tuple item", None, "x", None]
    assert rows[8][1:4] == ["Threshold", "inf", None]
    assert rows[9][1:3] == ["Rate", 2.5]
    assert rows[10][1:3] == ["Data count", 40]
    assert rows[11][1:] == ["Empty"] + [None] * 5
    assert rows[12][1:3] == ["Undefined", "nan"]
    # The property part holds no undefined number and no sequence.
    props = dict((name, (kind, value)) for name, kind, value in custom_properties(book_writer.path))
    assert props["Threshold"] == ("lpwstr", "-inf") and props["Undefined"] == ("lpwstr", "nan")
    assert props["Hidden list"] == ("lpwstr", "[4, 8, 16]") and props["Rate"] == ("r8", "2.5")
    assert "Skipped" not in props
    stored.check_parts(written_parts(book_writer.path), "utilities_properties")


@pytest.mark.parametrize("origin", ["", None, 0])
def test_no_utilities_sheet_without_origin(book_writer, origin):
    rb.initiateExcelWriter(book_writer, None, custom_table(), origin)
    assert [sheet.name for sheet in book_writer.book.worksheets()] == ["data"]
    book_writer.book.close()
    assert len(custom_properties(book_writer.path)) == 1 + len(custom_table())


# ---------------------------------------------------------------------------
# Slot enrichment

def enrich_only(tmp_path, frames, sheets=SHEETS, **keywords):
    path = str(tmp_path / "enriched.xlsx")
    writer = write_frames(path, frames)
    rb.enrichExcelFile(writer, "logP", sheetList=sheets, frameList=frames, **keywords)
    writer.close()
    return path


@pytest.mark.parametrize("verbosexls, cell", [(-1, (1, 6)), (0, (1, 6)), (1, (1, 8)), (2, (1, 22)), (7, (1, 22))])
def test_result_chart_place(tmp_path, verbosexls, cell):
    frames = [run_frames()[0]] + [None] * 6
    path = enrich_only(tmp_path, frames, resultcount=4, verbosexls=verbosexls)
    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["result"]
    anchor = book["result"]._charts[0].anchor._from
    assert (anchor.row, anchor.col) == cell


@pytest.mark.parametrize("decorindex, maxreclist, names, series", [
    (5, [5, 10], ["Training #12 chart(5)", "VLOO #12 chart(5)", "Test result chart(5)", "LOO mean"], 2),
    (0, [1, 5], ["Training #12 chart", "VLOO #12 chart", "Test result chart", "LOO mean"], 1),
])
def test_slot_chartsheets(tmp_path, decorindex, maxreclist, names, series):
    frames = run_frames()
    path = enrich_only(tmp_path, frames, besttrainindex=12, resultcount=4, maxreclist=maxreclist,
                       trainresultColumn=3, LOOResultTrainColumn=3, LOOlen=2,
                       decorindex=decorindex, verbosexls=1)
    assert openpyxl.load_workbook(path).sheetnames == SHEETS + names
    charts = [zip_text(path, "xl/charts/chart%d.xml" % i) for i in range(1, 6)]
    # Training chart: computed column E against the measured column D over the training rows.
    assert "train!$D$2:$D$11" in charts[1] and "train!$E$2:$E$11" in charts[1]
    assert "train!$H$2:$H$11" in charts[2]  # VLOO column of the first group
    assert "test!$J$2:$J$7" in charts[3] and charts[3].count("<c:ser>") == series + 1  # and the diagonal
    assert "lootrain!$C$2:$C$11" in charts[4] and "lootrain!$D$2:$D$11" in charts[4]


def test_slot_lists_must_hold_seven_items(tmp_path):
    writer = write_frames(str(tmp_path / "w.xlsx"), run_frames())
    with pytest.raises(ValueError, match="not enough values to unpack"):
        rb.enrichExcelFile(writer, "logP", sheetList=SHEETS, frameList=run_frames()[:6])
    with pytest.raises(ValueError, match="too many values to unpack"):
        rb.enrichExcelFile(writer, "logP", sheetList=SHEETS + ["x"], frameList=run_frames())
    with pytest.raises(ValueError):
        rb.enrichExcelFile(writer, "logP")
    assert writer.book.worksheets()[0].zoom == 100  # untouched
    writer.close()


def test_default_best_counts_are_shared(tmp_path, monkeypatch):
    seen = []

    def fake_test_sheet(Book, Sheet, Frame, resultColumn, maxreclist, leveragethreshold, verbose):
        seen.append(maxreclist)

    monkeypatch.setattr(rb, "enrichTestSheet", fake_test_sheet)
    frames = [None, None, run_frames()[2]] + [None] * 4
    writer = write_frames(str(tmp_path / "w.xlsx"), frames)
    for _ in range(2):
        with pytest.raises(TypeError):  # "_" is no best count
            rb.enrichExcelFile(writer, "logP", sheetList=SHEETS, frameList=frames)
    assert seen[0] is seen[1] and seen[0] == ["_"]
    writer.close()


# ---------------------------------------------------------------------------
# Recap workbooks

def recap_frame(index):
    # Averages and, right below them, standard deviations, for best counts 1 to 4.
    values = [[("avg" if r % 2 == 0 else "std") + str(r // 2 + 1)] + [10 * r + c for c in range(3)]
              for r in range(8)]
    return pd.DataFrame(values, columns=["label", "h2", "h3", "h4"], index=index)


@pytest.mark.parametrize("index, first_error_row", [
    (None, 7),                                 # default index: label and position agree
    (list(range(10, 18)), None),               # whole-number labels without 7: KeyError
    ([7, 6, 5, 4, 3, 2, 1, 0], 0),             # label 7 is the first frame row
    (list("abcdefgh"), 7),                     # text labels: by position
])
def test_recap_charts(tmp_path, index, first_error_row):
    path = str(tmp_path / "recap.xlsx")
    recap = recap_frame(index)
    summaries = [(h, run_frames()[0], None) for h in (2, 3, 4)]
    writer = pd.ExcelWriter(path, engine="xlsxwriter")
    recap.to_excel(writer, sheet_name="recap")
    for hidden, frame, _ in summaries:
        frame.to_excel(writer, sheet_name="summary %d" % hidden)
    options = SimpleNamespace(multihidden=[2, 3, 4], multimaxrec=[1, 2, 4])
    modeldic = {"hiddenlist": [2, 3, 4], "paramCount": [9, 13, 17], "mark": "r"}
    rb.initiateExcelWriter(writer, modeldic, custom_table(), origin="x", recap=True)
    if first_error_row is None:
        with pytest.raises(KeyError):
            rb.enrichRecapExcelFile(writer, options, "recap", recap, "summary %d", summaries)
        writer.close()
        return
    rb.enrichRecapExcelFile(writer, options, "recap", recap, "summary %d", summaries)
    writer.close()

    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["recap", "summary 2", "summary 3", "summary 4", "Utilities"]
    assert book["recap"].sheet_view.zoomScale == 150
    assert all(book["summary %d" % h]["E1"].value == "Avg VLOO" for h in (2, 3, 4))
    anchors = [(c.anchor._from.row, c.anchor._from.col) for c in book["recap"]._charts]
    assert anchors == [(0, 4), (15, 4), (30, 4)]
    charts = [zip_text(path, "xl/charts/chart%d.xml" % i) for i in (1, 2, 3)]
    for chart, row, title in zip(charts, (8, 4, 2), (4, 2, 1)):
        assert "<c:f>recap!B%d:E%d<" % (row, row) in chart and "recap!$B$1:$E$1" in chart
        assert "VLOO average (%d)" % title in chart
    # The error bars of best count 4 come from the row that the lookup of 7 gives.
    row = first_error_row
    bars = re.findall(r"<c:v>([^<]*)</c:v>", charts[0].split("<c:errBars>")[1].split("</c:errBars>")[0])
    assert bars == [str(10 * row + c) for c in range(3)] * 2


class RowLookup:
    """A frame's row lookup `ix` that records the keys it is asked for."""

    def __init__(self):
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        return ["label", key, key + 0.5]


def error_bars(path, chart):
    xml = zip_text(path, "xl/charts/chart%d.xml" % chart)
    return re.findall(r"<c:v>([^<]*)</c:v>", xml.split("<c:errBars>")[1].split("</c:errBars>")[0])


def test_recap_reads_rows_through_the_frames_own_lookup(tmp_path):
    path = str(tmp_path / "r.xlsx")
    lookup = RowLookup()
    writer = pd.ExcelWriter(path, engine="xlsxwriter")
    pd.DataFrame([[1]]).to_excel(writer, sheet_name="recap")
    options = SimpleNamespace(multihidden=[2, 3], multimaxrec=[1, 2, 4])
    rb.enrichRecapExcelFile(writer, options, "recap", SimpleNamespace(ix=lookup))
    writer.close()
    assert lookup.keys == [7, 3, 1]
    assert [error_bars(path, c) for c in (1, 2, 3)] == [[str(k), str(k + 0.5)] * 2 for k in (7, 3, 1)]


def test_recap_frame_with_a_column_named_ix_still_gives_rows(tmp_path):
    path = str(tmp_path / "r.xlsx")
    recap = recap_frame(None).rename(columns={"h2": "ix"})
    writer = pd.ExcelWriter(path, engine="xlsxwriter")
    recap.to_excel(writer, sheet_name="recap")
    rb.enrichRecapExcelFile(writer, SimpleNamespace(multihidden=[2, 3, 4], multimaxrec=[4]), "recap", recap)
    writer.close()
    assert error_bars(path, 1) == ["70", "71", "72"] * 2


def test_recap_without_best_counts_reads_no_frame(tmp_path):
    writer = pd.ExcelWriter(str(tmp_path / "r.xlsx"), engine="xlsxwriter")
    recap_frame(None).to_excel(writer, sheet_name="recap")
    rb.enrichRecapExcelFile(writer, SimpleNamespace(multihidden=[], multimaxrec=[]), "recap")
    assert writer.sheets["recap"].zoom == 150 and writer.sheets["recap"].charts == []
    writer.close()


def test_recap_missing_sheet(tmp_path):
    writer = pd.ExcelWriter(str(tmp_path / "r.xlsx"), engine="xlsxwriter")
    pd.DataFrame([[1]]).to_excel(writer, sheet_name="recap")
    with pytest.raises(AttributeError):
        rb.enrichRecapExcelFile(writer, SimpleNamespace(multihidden=[1], multimaxrec=[1]), "nope")
    writer.close()


def test_finish_records_infinite_threshold_as_text(tmp_path, no_vba):
    table = custom_table()
    table["Test selection threshold"] = (math.inf, "number")
    name, *_ = finish(tmp_path, run_options(tmp_path, copytxtcsv=False), table=table)
    props = dict((n, (k, v)) for n, k, v in custom_properties(name))
    assert props["Test selection threshold"] == ("lpwstr", "inf")
    utility = openpyxl.load_workbook(name)["Utilities"]
    assert utility["C6"].value == "inf"
