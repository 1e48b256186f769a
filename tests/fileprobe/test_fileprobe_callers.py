"""fileprobe as its callers meet it: the functions as module members, file names that
are not texts, replacement file openers, and loading beside other modules."""
import io
import os
import pickle
import textwrap

import pytest

import corvane.velder.datareader.fileprobe as fp

MODULE = "corvane.velder.datareader.fileprobe"


# --- the functions are the module's own --------------------------------------------

@pytest.mark.parametrize("name", ["getfiletype", "getDataFileRanges", "inspectFile", "_selftest"])
def test_functions_belong_to_the_module(name):
    function = getattr(fp, name)
    assert (function.__module__, function.__name__, function.__qualname__) == (MODULE, name, name)
    assert repr(function) == "<built-in function %s>" % name
    assert pickle.loads(pickle.dumps(function)) is function


def test_positional_only_file_name_by_keyword():
    with pytest.raises(TypeError, match=r"getfiletype\(\) got some positional-only arguments passed "
                                        r"as keyword arguments: 'filename'"):
        fp.getfiletype(filename="a.csv")


class _EqualsAnything(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


@pytest.mark.parametrize("key", ["zz", "\udcff"])
def test_keyword_that_only_compares_equal_is_named_as_the_parameter(key):
    # a key that cannot be encoded must not bring the interpreter down
    with pytest.raises(TypeError, match=r"positional-only arguments passed as keyword arguments: "
                                        r"'filename'"):
        fp.getfiletype(**{_EqualsAnything(key): 1})


# --- a number is no file name: the caller's descriptor stays open -------------------

@pytest.mark.parametrize("call", [
    lambda name: fp.getfiletype(name),
    lambda name: fp.inspectFile(name, "csv"),
    lambda name: fp.inspectFile(name, "txt", "", True),
    lambda name: fp.inspectFile(name),
], ids=["getfiletype", "csv", "txt-titles", "detected"])
@pytest.mark.parametrize("as_bool", [False, True])
def test_descriptor_as_file_name_is_refused(tmp_path, monkeypatch, call, as_bool, fake_magic):
    magic = fake_magic()
    monkeypatch.setattr(fp, "magic", magic)
    path = tmp_path / "d.csv"
    path.write_text("a;b\n1;2\n")
    fd = os.open(path, os.O_RDONLY)
    try:
        name = bool(fd) if as_bool else fd
        with pytest.raises(TypeError, match="file name must be a text"):
            call(name)
        assert magic.calls == []
        os.fstat(fd)  # still open
    finally:
        os.close(fd)


def test_descriptor_without_magic_is_unknown(no_magic):
    fd = os.open(os.devnull, os.O_RDONLY)
    try:
        assert fp.getfiletype(fd) == "unknown"
        os.fstat(fd)
    finally:
        os.close(fd)


# --- replacement openers: the lines are what iteration yields ----------------------

class LinesOnly:
    """A file that offers nothing but the context manager and its lines."""

    def __init__(self, lines):
        self.lines = lines
        self.closed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.closed = True

    def __iter__(self):
        return iter(self.lines)


@pytest.mark.parametrize("lines", [
    ["a;b\n"] + ["1;2\n"] * 100 + ["3;4"],
    ["a;b"] + ["1;2"] * 101,  # lines without breaks still count one each
])
def test_opener_offering_only_iteration(monkeypatch, lines):
    made = []

    def opener(name, mode):
        made.append(LinesOnly(lines))
        return made[-1]
    monkeypatch.setattr(fp, "open", opener, raising=False)
    assert fp.inspectFile("any", "csv") == ("csv", 101, True, ["a", "b"])
    assert made[0].closed


def test_opener_keeping_carriage_returns(tmp_path, monkeypatch):
    path = tmp_path / "mac.csv"
    path.write_bytes(b"a;b\r" + b"1;2\r" * 100)
    monkeypatch.setattr(fp, "open", lambda name, mode: io.open(name, mode, newline=""), raising=False)
    assert fp.inspectFile(str(path), "csv") == ("csv", 100, True, ["a", "b"])


# --- the two-line test splits both lines, then compares ----------------------------

def test_both_lines_are_split_before_the_test(monkeypatch, fake_magic):
    log = []

    class Line(str):
        def split(self, sep):
            log.append((str(self), sep))
            return str.split(self, sep)

    class TwoLines:
        def __init__(self):
            self.lines = iter([Line("a\n"), Line("b\n")])

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            pass

        def readline(self):
            return next(self.lines)

    monkeypatch.setattr(fp, "magic", fake_magic())
    monkeypatch.setattr(fp, "open", lambda name, mode: TwoLines(), raising=False)
    assert fp.getfiletype("x") == "unknown"
    assert log == [("a\n", ";"), ("b\n", ";"), ("a\n", "\t"), ("b\n", "\t")]


# --- loading beside another `trainkit.reportbook` ------------------------------------

FAKE_REPORTBOOK = textwrap.dedent("""
    import types
    fake = types.ModuleType('trainkit.reportbook')
    fake.simpleRangeType = ['csv', 'txt']
""")


@pytest.fixture
def load_fileprobe(run_python):
    """Imports fileprobe in a fresh interpreter after `setup`; prints how that went."""
    return lambda setup, path=(): run_python("""
        try:
            import corvane.velder.datareader.fileprobe as fp
            print('loaded', fp.simpleRangeType is sys.modules['trainkit.reportbook'].simpleRangeType)
        except BaseException as e:
            print(type(e).__name__, e)
    """, setup=setup, path=path)


def test_loaded_top_level_reportbook_is_used(load_fileprobe):
    # the full name cannot be imported here; the loaded top-level module is enough
    res = load_fileprobe("sys.modules['corvane.trainkit.reportbook'] = None\n" + FAKE_REPORTBOOK +
                         "fake.multiRangesType = ['xls']\nsys.modules['trainkit.reportbook'] = fake\n")
    assert res.stdout == "loaded True\n", res.stderr


def test_top_level_import_gives_the_error(tmp_path, load_fileprobe):
    pkg = tmp_path / "trainkit"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "reportbook.py").write_text("simpleRangeType = ['csv', 'txt']\n")
    res = load_fileprobe("sys.modules['corvane.trainkit.reportbook'] = None\n", path=[tmp_path])
    assert res.stdout == "ImportError cannot import name 'multiRangesType' from 'trainkit.reportbook' " \
                         "(%s)\n" % (pkg / "reportbook.py"), res.stderr


@pytest.mark.parametrize("setup, expected", [
    # a module without the name: the interpreter's own message
    (FAKE_REPORTBOOK + "sys.modules['trainkit.reportbook'] = fake\n",
     "ImportError cannot import name 'multiRangesType' from 'trainkit.reportbook' (unknown location)\n"),
    # an object that is no module and has no __name__
    ("import types\nsys.modules['trainkit.reportbook'] = types.SimpleNamespace(simpleRangeType=[])\n",
     "ImportError cannot import name 'multiRangesType' from 'trainkit.reportbook' (unknown location)\n"),
    # a lookup that fails otherwise keeps its error
    (FAKE_REPORTBOOK + "def fail(name):\n"
     "    raise (RuntimeError if name == 'multiRangesType' else AttributeError)(name)\n"
     "fake.__getattr__ = fail\nsys.modules['trainkit.reportbook'] = fake\n",
     "RuntimeError multiRangesType\n"),
], ids=["module", "no-module", "lookup-error"])
def test_missing_reportbook_name(setup, expected, load_fileprobe):
    res = load_fileprobe(setup)
    assert res.stdout == expected, res.stderr
