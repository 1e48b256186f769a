import copy
import csv
import inspect
import io
import os
import pickle

import pytest


@pytest.fixture
def make(tmp_path):
    def make(text, name="data.csv"):
        path = tmp_path / name
        path.write_text(text)
        return str(path)
    return make


THREE = "a;b;c\n1;2.5;x\n3;4;y\n"


def test_load_detects_semicolon(excel_module, make):
    src = excel_module.ExcelCsv(make("one;two;three\n1;2;3\n"))
    assert src.delimiter == ";" and src.titles == ["one", "two", "three"]
    assert src.curfile is not None and src.loaded is True
    assert (src.isexcel, src.offrow, src.offcol, src.skipline, src.datafmt, src.ismodified) == \
        (True, 0, 0, 0, "", False)


def test_load_detects_tab_and_strips_titles(excel_module, make):
    src = excel_module.ExcelCsv(make(" x \t y \n1\t2\n"))
    assert src.delimiter == "\t" and src.titles == ["x", "y"]


@pytest.mark.parametrize("text", ["a,b\n1,2\n", "", "\n1;2\n"])
def test_nothing_detected_is_no_error(excel_module, make, text):
    src = excel_module.ExcelCsv(make(text))
    assert src.titles is None and src.curfile is None
    assert src.delimiter == ";\t" and src.loaded is True


def test_undetected_rows_come_from_the_last_candidate(excel_module, make):
    src = excel_module.ExcelCsv(make("a,b\nc,d\n"))
    assert list(src.iterData()) == [["a,b"], ["c,d"]]
    assert list(excel_module.ExcelCsv(make("")).iterData(skipline=0, titlesfirst=True)) == []
    # a blank first line fixes the width of every row at nothing
    assert list(excel_module.ExcelCsv(make("\n1;2\n")).iterData()) == [[], []]


def test_iter_data_is_a_lazy_generator(excel_module, make):
    path = make(THREE)
    src = excel_module.ExcelCsv(path, load=False)
    gen = src.iterData()  # nothing is read yet
    assert inspect.isgenerator(gen)
    assert (gen.__name__, gen.__qualname__) == ("iterData", "ExcelCsv.iterData")
    with pytest.raises(TypeError):
        next(gen)  # never loaded: no reader
    src._load()
    assert next(src.iterData()) == ["a", "b", "c"]


def test_rows_are_stripped_and_converted(excel_module, make):
    src = excel_module.ExcelCsv(make(" x ; y \n1.5;abc\n"))
    assert list(src.iterData()) == [["x", "y"], [1.5, "abc"]]
    src._load()
    assert list(src.iterData(skipline=1, titlesfirst=True)) == [[" x ", " y "], [1.5, "abc"]]


@pytest.mark.parametrize("kwargs, expected", [
    ({}, [["a", "b", "c"], [1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"skipline": 0}, [["a", "b", "c"], [1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"skipline": 0, "titlesfirst": True},
     [["field_0", "field_1", "field_2"], ["a", "b", "c"], [1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"skipline": 1}, [[1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"skipline": 1, "titlesfirst": True}, [["a", "b", "c"], [1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"skipline": 2, "titlesfirst": True}, [["1", "2.5", "x"], [3.0, 4.0, "y"]]),
    ({"skipline": -1, "titlesfirst": True}, [["a", "b", "c"], [1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"datafmt": [2, 0], "skipline": 0, "titlesfirst": True},
     [["field_2", "field_0"], ["c", "a"], ["x", 1.0], ["y", 3.0]]),
    ({"datafmt": [[0, 1], [2]], "skipline": 1}, [[1.0, 2.5, "x"], [3.0, 4.0, "y"]]),
    ({"datafmt": [], "skipline": 0, "titlesfirst": True}, [[], [], [], []]),
    ({"datafmt": "", "skipline": 5, "titlesfirst": True}, []),
])
def test_skip_titles_and_columns(excel_module, make, kwargs, expected):
    assert list(excel_module.ExcelCsv(make(THREE)).iterData(**kwargs)) == expected


def test_source_columns_apply_to_data_rows_only(excel_module, make):
    src = excel_module.ExcelCsv(make(THREE), datafmt=[0, 2])
    assert list(src.iterData(skipline=0, titlesfirst=True)) == [
        ["field_0", "field_1", "field_2"], ["a", "c"], [1.0, "x"], [3.0, "y"]]
    src = excel_module.ExcelCsv(make(THREE), datafmt=[[1], [0]])
    assert list(src.iterData(skipline=1)) == [[2.5, 1.0], [4.0, 3.0]]


def test_first_line_fixes_the_width(excel_module, make):
    src = excel_module.ExcelCsv(make("a;b\n1;2;3\n"))
    assert list(src.iterData()) == [["a", "b"], [1.0, 2.0]]


def test_short_line_raises_index_error(excel_module, make):
    gen = excel_module.ExcelCsv(make("a;b;c\n1;2\n")).iterData()
    assert next(gen) == ["a", "b", "c"]
    with pytest.raises(IndexError):
        next(gen)
    assert list(gen) == []  # an error ends the generator


def test_quoted_fields(excel_module, make):
    src = excel_module.ExcelCsv(make('"a;1";b\n"x\ny";"say ""hi"""\n'))
    assert src.titles == ["a;1", "b"]
    assert list(src.iterData()) == [["a;1", "b"], ["x\ny", 'say "hi"']]


def test_reader_is_shared_and_reload_starts_over(excel_module, make):
    src = excel_module.ExcelCsv(make(THREE))
    first = src.iterData()
    assert next(first) == ["a", "b", "c"]
    # a second generator counts its first line from where the reader stands
    assert list(src.iterData(skipline=1)) == [[3.0, 4.0, "y"]]
    assert list(first) == [] and list(src.iterData(titlesfirst=True, skipline=0)) == []
    src._load()
    assert len(list(src.iterData())) == 3


def test_reload_after_detection_tries_only_the_detected_character(excel_module, make):
    path = make(THREE)
    src = excel_module.ExcelCsv(path)
    with open(path, "w") as f:
        f.write("a\tb\n")
    src._load()
    assert src.delimiter == ";" and src.titles == ["a", "b", "c"]
    assert list(src.iterData()) == [["a\tb"]]


class Boom(Exception):
    pass


# An ordinary error (a StopIteration too) means "no number here"; an interrupt, and a
# lack of memory, which says nothing of the text, reach the caller.
@pytest.mark.parametrize("passing", [KeyboardInterrupt, MemoryError])
def test_float_ex_guard_catches_exceptions_only(excel_module, make, monkeypatch, passing):
    seen = []

    def picky(text, flag):
        seen.append((text, flag))
        if text == "x":
            raise Boom()
        if text == "y":
            raise StopIteration()
        if text == "stop":
            raise passing()
        return "n:" + text

    monkeypatch.setattr(excel_module, "floatEx", picky)
    src = excel_module.ExcelCsv(make("x;1;y\nstop;2;3\n"))
    gen = src.iterData()
    assert next(gen) == ["x", "n:1", "y"]
    assert seen == [("x", True), ("1", True), ("y", True)]
    with pytest.raises(passing):
        next(gen)
    assert list(gen) == []


def test_float_ex_is_looked_up_for_each_field(excel_module, make, monkeypatch, text_rows_in_python):
    """A floatEx that puts another in its place while a row is built: the next field is
    read by the new one, as in a loop written in Python."""
    def first(text, flag):
        excel_module.floatEx = second
        return "1:" + text

    def second(text, flag):
        excel_module.floatEx = first
        return "2:" + text

    path = make("a;b;c\nd;e;f\n")
    monkeypatch.setattr(excel_module, "floatEx", first)
    expected = list(text_rows_in_python(excel_module, excel_module.ExcelCsv(path)))
    excel_module.floatEx = first
    assert list(excel_module.ExcelCsv(path).iterData(datafmt=[0, 1, 2], skipline=0)) == expected


class ComparedName(str):
    """A key of the module's namespace that hashes like floatEx and counts the times a
    look-up of that name compares it (in Python)."""

    def __new__(cls):
        key = super().__new__(cls, "~floatEx")
        key.compared = 0
        return key

    def __hash__(self):
        return hash("floatEx")

    def __eq__(self, other):
        self.compared += 1
        return False


@pytest.fixture
def module_namespace(excel_module):
    """The module's namespace, given back afterwards with its names in their order."""
    namespace = vars(excel_module)
    items = list(namespace.items())
    yield namespace
    namespace.clear()
    namespace.update(items)


def test_float_ex_beside_a_key_that_compares_in_python_is_looked_up_each_time(excel_module, make, module_namespace,
                                                                              text_rows_in_python):
    key = ComparedName()
    del module_namespace["floatEx"]
    module_namespace[key] = None  # ahead of the name: every look-up of it compares the key
    module_namespace["floatEx"] = lambda text, flag: "%d:%s" % (key.compared, text)
    path = make("a;b;c\nd;e;f\n")
    key.compared = 0
    module_namespace["floatEx"]
    per_look_up = key.compared  # the probe may pass the key's slot more than once, by hash seed
    assert per_look_up >= 1
    key.compared = 0
    got = list(excel_module.ExcelCsv(path).iterData(datafmt=[0, 1, 2], skipline=0))
    key.compared = 0
    assert got == list(text_rows_in_python(excel_module, excel_module.ExcelCsv(path)))
    assert got == [["%d:%s" % (per_look_up * (i + 1), text) for i, text in enumerate(row, start)]
                   for start, row in ((0, "abc"), (3, "def"))]


def test_tilde_is_not_expanded(excel_module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkdir("~")
    with open(os.path.join("~", "d.csv"), "w") as f:
        f.write("a;b\n")
    src = excel_module.ExcelCsv("~/d.csv")
    assert src.filename == "~/d.csv" and src.titles == ["a", "b"]


@pytest.mark.parametrize("delimiter, error", [("", None), ([";;"], TypeError)])
def test_odd_candidates(excel_module, make, delimiter, error):
    path = make(THREE)
    if error:
        with pytest.raises(error):
            excel_module.ExcelCsv(path, delimiter=delimiter)
        return
    src = excel_module.ExcelCsv(path, delimiter=delimiter)
    assert src.datareader is None and src.loaded is True
    with pytest.raises(TypeError):
        next(src.iterData())


def test_candidates_as_a_list_and_positional_arguments(excel_module, make):
    src = excel_module.ExcelCsv(make("a|b\n1|2\n"), True, [1], [",", "|"], 3, headerOnly=True, other=1)
    assert (src.delimiter, src.skipline, src.datafmt) == ("|", 3, [1])
    assert list(src.iterData()) == [["b"], [2.0]]


def test_errors_of_loading_propagate(excel_module, tmp_path):
    with pytest.raises(FileNotFoundError):
        excel_module.ExcelCsv(str(tmp_path / "missing.csv"))
    bad = tmp_path / "bad.csv"
    bad.write_bytes(b"a;b\n\xff\xfe\x00;1\n")
    with pytest.raises(UnicodeDecodeError):
        excel_module.ExcelCsv(str(bad))


def test_reader_error_reaches_the_row_request(excel_module, make):
    big = "x" * (csv.field_size_limit() + 1)
    gen = excel_module.ExcelCsv(make("a;b\n%s;1\n" % big)).iterData()
    assert next(gen) == ["a", "b"]
    with pytest.raises(csv.Error):
        next(gen)


def test_empty_lists_save_and_with_block(excel_module, make):
    src = excel_module.ExcelCsv(make(THREE))
    assert src.range_names() == [] and src.range_names() is not src.range_names()
    assert src.get_data_ranges() == [] and src.save() is None
    with src:
        raise ValueError("handled")
    assert src.prepareIter() == ("", "", "", 0)


def test_generator_keeps_the_source_until_it_ends(excel_module, make):
    import gc
    import weakref

    src = excel_module.ExcelCsv(make(THREE))
    ref = weakref.ref(src)
    gen = src.iterData()
    del src
    gc.collect()
    assert ref() is not None
    assert len(list(gen)) == 3
    del gen
    gc.collect()
    assert ref() is None


STREAM_TEXTS = [
    "a;b\n1;2\n",
    "a;b\n1;2",                                      # no line break after the last line
    'a;b\n"two\nlines";2\n3;4\n',                     # a quoted line break
    "a;b\r\n1;2\r3;4\n",                              # as a replaced opener might hand them over
    "é;ü\n1;2\n", "a;\u20ac\n1;2\n", "a;\U0001F600\n1;2\n",  # one-, two- and four-byte texts
]


def rows_or_error(stream):
    try:
        return list(csv.reader(stream, delimiter=";"))
    except csv.Error as e:
        return str(e)


@pytest.mark.parametrize("text", STREAM_TEXTS)
def test_the_text_stream_reads_as_a_stringio_does(excel_module, make, monkeypatch, text):
    import io
    path = make("x")
    monkeypatch.setattr(excel_module, "open", lambda name, mode: io.StringIO(text), raising=False)
    src = excel_module.ExcelCsv(path)
    stream, model = src.curfile, io.StringIO(text)
    assert list(stream) == list(model)
    assert stream.seek(0) == model.seek(0) == 0
    assert [stream.readline(), stream.readline(2), stream.read(3), stream.read()] == \
        [model.readline(), model.readline(2), model.read(3), model.read()]
    assert stream.tell() == model.tell() and stream.getvalue() == text
    assert [stream.seek(0, 2), stream.readline(), stream.read()] == [model.seek(0, 2), "", ""]
    with pytest.raises(StopIteration):
        next(stream)
    stream.seek(0)
    assert rows_or_error(stream) == rows_or_error(io.StringIO(text))  # the same rows, or the same error
    stream.close()
    assert stream.closed
    with pytest.raises(ValueError, match="closed file"):
        stream.readline()


def test_the_text_is_held_once(excel_module, tmp_path):
    import tracemalloc
    path = tmp_path / "big.csv"
    path.write_text("name;value\n" + "".join("row%d;%d\n" % (i, i) for i in range(100000)))
    size = path.stat().st_size
    tracemalloc.start()
    try:
        src = excel_module.ExcelCsv(str(path))
        held = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert src.delimiter == ";"
    assert held < 1.5 * size  # one byte per character, not a StringIO's four


# ---------------------------------------------------------------------------
# curfile as an io stream: read-only, with the read side of the io protocol.

STREAM_TEXT = "a;b\n1;\u20ac\n3;4\n5;6"


@pytest.fixture
def stream(excel_module, make):
    return excel_module.ExcelCsv(make(STREAM_TEXT)).curfile


def outcome(expression, f, message=False):
    """What `expression` gives for the stream `f`: ("ok", value) or the exception's class
    (and its text, when asked for)."""
    try:
        return "ok", eval(expression, {"f": f})
    except Exception as e:
        return type(e), str(e) if message else None


def test_the_text_stream_is_a_text_io_stream(stream):
    assert isinstance(stream, io.TextIOBase) and isinstance(stream, io.IOBase)
    assert not isinstance(stream, io.RawIOBase)


@pytest.mark.parametrize("expression", [
    "f.readlines()", "f.readlines(None)", "f.readlines(-1)", "f.readlines(0)", "f.readlines(1)",
    "f.readlines(4)", "f.readlines(5)", "f.readlines(100)", "f.readlines('2')", "f.readlines(1, 2)",
    "f.readable()", "f.seekable()", "f.isatty()", "f.flush()", "f.fileno()", "f.detach()",
    "f.newlines", "f.encoding", "f.errors", "f.line_buffering", "f.closed", "f.__enter__() is f",
])
def test_the_text_stream_answers_as_a_stringio_does(stream, expression):
    model = io.StringIO(STREAM_TEXT)
    assert stream.readline() == model.readline()
    assert outcome(expression, stream) == outcome(expression, model)
    assert (stream.tell(), stream.read()) == (model.tell(), model.read())


@pytest.mark.parametrize("expression", [
    "f.writable()", "f.write('x')", "f.writelines(['x'])", "f.truncate()", "f.truncate(0)",
])
def test_the_text_stream_refuses_writes_as_a_read_only_file_does(stream, make, expression):
    with open(make(STREAM_TEXT, "model.csv")) as model:
        expected = outcome(expression, model, message=True)
    assert outcome(expression, stream, message=True) == expected
    assert stream.getvalue() == STREAM_TEXT and stream.readline() == "a;b\n"


def test_the_text_stream_refuses_even_an_empty_writelines(stream):
    with pytest.raises(io.UnsupportedOperation, match="^not writable$"):
        stream.writelines([])


@pytest.mark.parametrize("expression", [
    "f.readline()", "f.read()", "f.readlines()", "f.readlines(1)", "f.seek(0)", "f.tell()",
    "f.getvalue()", "iter(f)", "next(f)", "f.readable()", "f.seekable()", "f.writable()",
    "f.isatty()", "f.flush()", "f.write('x')", "f.writelines([])", "f.truncate()", "f.fileno()",
    "f.detach()", "f.__enter__()", "f.newlines", "f.line_buffering",
])
def test_every_operation_on_a_closed_text_stream_fails(stream, expression):
    stream.close()
    with pytest.raises(ValueError, match=r"^I/O operation on closed file\.$"):
        eval(expression, {"f": stream})


def test_closing_the_text_stream_twice(stream):
    stream.close()
    assert stream.close() is None and stream.__exit__(None, None, None) is None
    assert stream.closed is True and stream.encoding is None and stream.errors is None


def test_the_text_stream_in_a_with_block(stream):
    with stream as f:
        assert f is stream and f.readlines() == STREAM_TEXT.splitlines(keepends=True)
    assert stream.closed
    with pytest.raises(ValueError, match="closed file"):
        with stream:
            pass


def test_a_with_block_closes_the_text_stream_when_it_fails(stream):
    with pytest.raises(KeyError):
        with stream:
            raise KeyError("inside")
    assert stream.closed


@pytest.mark.parametrize("method", ["readline", "read", "readlines", "seek"])
def test_a_size_that_closes_the_text_stream(stream, method):
    class ClosingSize:
        def __index__(self):
            stream.close()
            return 1

    with pytest.raises(ValueError, match="closed file"):
        getattr(stream, method)(ClosingSize())


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy] + [
    lambda f, protocol=protocol: pickle.dumps(f, protocol) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)
])
def test_the_text_stream_is_neither_copied_nor_pickled(stream, operation):
    stream.readline()
    with pytest.raises(TypeError, match=r"^cannot pickle 'TextStream' object$"):
        operation(stream)
    assert stream.readline() == "1;\u20ac\n"  # still whole, where it was
    with pytest.raises(TypeError):
        type(stream)()  # nor made empty from Python
