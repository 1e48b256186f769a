import math
import types
from collections import OrderedDict

import pytest
import xlsxwriter

import corvane.trainkit.reportbook as rb


class Stop(BaseException):
    """Not an ordinary error: guards must let it through."""


def make_options(**changes):
    values = dict(
        source="data.csv", datarange="A1:C10", datafields=["x", "y"], test="test.csv",
        testrange="A1:C5", testfields=["x", "y"], epochs=100, initcount=20, inputcount=2,
        seed=7, initstddev=0.5, leveragethreshold=1.5, maxrec=3, multimaxrec=[3],
        roundthreshold=1e-6, looleveragethreshold=0.9, orderfield="PRESS", caller="script",
        actionlist=["train"],
        bootstrapcount=10, bootstrapinitcount=2, bootstrapinittype=1, bootstrapepochs=50,
        bootstraptype=0, looinitcount=4, looinittype=2, looepochs=60, loomaxrec=5,
    )
    values.update(changes)
    return types.SimpleNamespace(**{k: v for k, v in values.items() if v is not ABSENT})


ABSENT = object()


def test_full_table_in_order():
    options = make_options(actionlist=["lootest", "bootstrap"], multimaxrec=[5, 10, 20])
    table = rb.getCustomDict(options)
    assert type(table) is OrderedDict
    assert list(table.items()) == [
        ("Mark", ("", "text")),
        ("Source file", ("data.csv", "text")),
        ("Data range", ("A1:C10", "text")),
        ("Data fields", (["x", "y"], "text")),
        ("Test file", ("test.csv", "text")),
        ("Test range", ("A1:C5", "text")),
        ("Test fields", (["x", "y"], "text")),
        ("Training epochs", (100, "number")),
        ("Training init count", (20, "number")),
        ("Hidden neurons", (-1, "number")),
        ("Input count", (2, "number")),
        ("Parameter count", (-1, "number")),
        ("Random seed", (7, "number")),
        ("Random std-dev", (0.5, "number")),
        ("Test selection threshold", (1.5, "number")),
        ("Best trainings", (3, "number")),
        ("Best counts", ("5,10,20", "text")),
        ("Roundoff threshold", (1e-6, "number")),
        ("Leveragethreshold", (1.5, "number")),
        ("Looleveragethreshold", (0.9, "number")),
        ("Sort field", ("VLOO score", "text")),
        ("Call type", ("script", "text")),
        ("Bootstrapcount", (10, "number")),
        ("Bootstrapinitcount", (2, "number")),
        ("Bootstrapinittype", (1, "number")),
        ("Bootstrapepochs", (50, "number")),
        ("Bootstraptype", (0, "number")),
        ("Looinitcount", (4, "number")),
        ("Looittype", (2, "number")),
        ("Looepochs", (60, "number")),
        ("Loomaxrec", (5, "number")),
    ]
    assert table["Data fields"][0] is options.datafields


def test_table_written_as_document_properties(tmp_path, stored, written_parts):
    path = tmp_path / "properties.xlsx"
    book = xlsxwriter.Workbook(str(path))
    book.add_worksheet("data")
    options = make_options(actionlist=["lootest", "bootstrap"], multimaxrec=[5, 10, 20],
                           leveragethreshold=math.inf, grouplist=[[0, 1]])
    model = {"hidden": 4, "paramCount": 21, "mark": "m1", "configmem": "2-4-1 tanh"}
    rb.initiateExcelWriter(types.SimpleNamespace(book=book), model, rb.getCustomDict(options))
    book.close()
    stored.check_parts(written_parts(path), "properties")


class RaisingGroups(types.SimpleNamespace):
    @property
    def grouplist(self):
        raise ValueError("no groups")


@pytest.mark.parametrize("changes, label, expected", [
    ({}, "field groups", None),
    ({"grouplist": [[0, 1]]}, "field groups", ([[0, 1]], "text")),
    ({"test": ""}, "Test file", ("data.csv", "text")),
    ({"test": None}, "Test file", ("data.csv", "text")),
    ({"leveragethreshold": math.inf}, "Test selection threshold", ("infinite", "text")),
    ({"leveragethreshold": -math.inf}, "Leveragethreshold", (-math.inf, "number")),
    ({"multimaxrec": []}, "Best counts", None),
    ({"multimaxrec": [5, 10]}, "Best counts", ("5,10", "text")),
    ({"roundthreshold": ABSENT}, "Roundoff threshold", None),
    ({"looleveragethreshold": ABSENT}, "Looleveragethreshold", None),
    ({"orderfield": "StdDev"}, "Sort field", ("RMSE", "text")),
    ({"orderfield": "StdDevBiasless"}, "Sort field", ("biasless RMSE", "text")),
    ({"orderfield": "Custom"}, "Sort field", ("Custom", "text")),
    ({"caller": len}, "Call type", ("len", "text")),
    ({"actionlist": ["bootstraptest"], "looepochs": ABSENT}, "Bootstraptype", (0, "number")),
    ({"actionlist": ["loo"], "bootstrapcount": ABSENT}, "Bootstrapcount", None),
])
def test_entries(changes, label, expected):
    table = rb.getCustomDict(make_options(**changes))
    assert table.get(label) == expected


def test_grouplist_that_fails_on_reading_is_left_out():
    options = RaisingGroups(**vars(make_options()))
    assert "field groups" not in rb.getCustomDict(options)


def test_infinite_threshold_keeps_the_raw_value_beside_the_text():
    table = rb.getCustomDict(make_options(leveragethreshold=math.inf))
    labels = list(table)
    assert labels.index("Test selection threshold") < labels.index("Leveragethreshold")
    assert table["Leveragethreshold"] == (math.inf, "number")


def test_fills_the_given_table_in_place():
    given = OrderedDict([("Own", (1, "number")), ("Best trainings", (0, "number"))])
    table = rb.getCustomDict(make_options(maxrec=9), versionDict=given)
    assert table is given
    assert list(table)[:3] == ["Own", "Best trainings", "Mark"]
    assert table["Best trainings"] == (9, "number")
    empty = {}
    assert rb.getCustomDict(make_options(), empty) is empty and empty["Mark"] == ("", "text")


def test_has_one_of_gets_the_action_list_and_new_candidate_lists(monkeypatch):
    seen = []

    def has_one_of(actions, candidates):
        seen.append((actions, candidates))
        return 1
    monkeypatch.setattr(rb, "hasOneOf", has_one_of)
    options = make_options()
    table = rb.getCustomDict(options)
    assert seen == [(options.actionlist, ["bootstrap", "bootstraptest"]), (options.actionlist, ["loo", "lootest"])]
    assert list(table)[-9:] == ["Bootstrapcount", "Bootstrapinitcount", "Bootstrapinittype", "Bootstrapepochs",
                                "Bootstraptype", "Looinitcount", "Looittype", "Looepochs", "Loomaxrec"]


@pytest.mark.parametrize("changes, error", [
    ({"epochs": ABSENT}, AttributeError),
    ({"orderfield": ABSENT}, AttributeError),
    ({"leveragethreshold": "high"}, TypeError),
    ({"multimaxrec": 5}, TypeError),
    ({"orderfield": ["PRESS"]}, TypeError),
    ({"actionlist": ["loo"], "loomaxrec": ABSENT}, AttributeError),
])
def test_errors_propagate_and_keep_what_was_stored(changes, error):
    given = {}
    with pytest.raises(error):
        rb.getCustomDict(make_options(**changes), given)
    assert given["Mark"] == ("", "text")


class Interrupting(types.SimpleNamespace):
    @property
    def roundthreshold(self):
        raise Stop()


class InterruptingGroups(types.SimpleNamespace):
    @property
    def grouplist(self):
        raise Stop()


@pytest.mark.parametrize("cls", [Interrupting, InterruptingGroups])
def test_guards_let_non_ordinary_errors_through(cls):
    with pytest.raises(Stop):
        rb.getCustomDict(cls(**vars(make_options())))


# --------------------------------------------------------------------------- run information file

DOC = OrderedDict([("title", "Graph machine demo results"), ("author", "someone")])


def test_file_text_matches_the_tables(tmp_path):
    path = tmp_path / "traininfo.txt"
    custom = OrderedDict([("Mark", ("", "text")), ("Training epochs", (100, "number")),
                          ("Data fields", (["x", "y"], "text"))])
    text = rb.createFileInfo(str(path), rb.gmProperties, custom)
    lines = ["%s: %s" % item for item in rb.gmProperties.items()]
    assert text == "\n".join(lines + ["", "Mark: ", "Training epochs: 100", "Data fields: ['x', 'y']"])
    assert path.read_text() == text
    assert not text.endswith("\n")


@pytest.mark.parametrize("doc, custom, expected", [
    ({}, {}, ""),
    (DOC, {}, "title: Graph machine demo results\nauthor: someone\n"),
    ({}, {"a": ("line\nbreak", "text")}, "\na: line\nbreak"),
    ({"é": 1.5}, {("t", 1): ("ℓ 🙂", "text"), 2: ((3,), "text")}, "é: 1.5\n\n('t', 1): ℓ 🙂\n2: (3,)"),
])
def test_file_text_edges(tmp_path, doc, custom, expected):
    path = tmp_path / "info.txt"
    path.write_text("an older, longer file\n" * 10)
    assert rb.createFileInfo(path, doc, custom) == expected
    with open(path) as written:  # text mode, default encoding, as the file was written
        assert written.read() == expected


@pytest.mark.parametrize("name", ["", None, 0])
def test_no_file_without_a_name(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    assert rb.createFileInfo(name, DOC, {"k": (1, "number")}) == (
        "title: Graph machine demo results\nauthor: someone\n\nk: 1")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("doc, custom, error", [
    (None, {}, AttributeError),
    ({}, None, AttributeError),
    ({}, {"k": 5}, TypeError),
    ({}, {"k": ()}, IndexError),
])
def test_bad_tables_raise_before_any_file(tmp_path, doc, custom, error):
    path = tmp_path / "info.txt"
    with pytest.raises(error):
        rb.createFileInfo(str(path), doc, custom)
    assert not path.exists()


def test_missing_folder_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        rb.createFileInfo(str(tmp_path / "no" / "info.txt"), DOC, {})


def test_file_is_closed_when_the_write_fails(monkeypatch):
    events = []

    class File:
        def write(self, text):
            events.append("write")
            raise OSError("disk full")

        def close(self):
            events.append("close")

    def fake_open(*args):
        events.append(args)
        return File()
    monkeypatch.setattr(rb, "open", fake_open, raising=False)
    with pytest.raises(OSError, match="disk full"):
        rb.createFileInfo("info.txt", DOC, {})
    assert events == [("info.txt", "w"), "write", "close"]
