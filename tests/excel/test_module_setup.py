import inspect
import sys

import pytest


@pytest.fixture(scope="module")
def ex(excel_module):
    return excel_module


@pytest.mark.parametrize("value, expected", [
    ([], None), ((), None), ("", None), ([7, 8], 7), ("ab", "a"), ((3,), 3), (iter([]), None),
    ({"k": 1}, "k"),
])
def test_next(ex, value, expected):
    assert ex.next(value) == expected


def test_next_leaves_lists_alone_and_advances_iterators(ex):
    data = [1, 2]
    assert ex.next(data) == 1 and data == [1, 2]
    it = iter(data)
    assert [ex.next(it), ex.next(it), ex.next(it)] == [1, 2, None]


def test_next_errors(ex):
    def broken():
        raise ValueError("boom")
        yield 1

    def empty():
        return
        yield 1

    with pytest.raises(ValueError, match="boom"):
        ex.next(broken())
    assert ex.next(empty()) is None
    with pytest.raises(TypeError):
        ex.next(5)
    with pytest.raises(TypeError):
        ex.next(iter([1]), None)
    assert ex.next.__doc__ is None
    assert str(inspect.signature(ex.next)) == "(generator)"


def test_module_namespace_order(ex):
    names = [n for n in vars(ex) if not n.startswith("__")]
    expected = ["np", "os", "sys", "csv", "xlrd", "xl", "StringIO", "pd", "isnum", "floatEx",
                "string_types", "REPR", "verbose", "next", "CsvReadingError",
                "CellCoordinatesException", "ColumnStringIndexException",
                "column_index_from_string", "cellindexes", "get_column_letter", "get_cell_str",
                "get_range_str", "get_range_indexes", "ExcelBase", "ExcelMS", "ExcelCsv", "Excel",
                "ExcelXP"]
    assert names[:len(expected)] == expected
    assert ex.verbose == 0
    assert ex.np is sys.modules["numpy"] and ex.xl is sys.modules["openpyxl"]
    from corvane.trainkit import utils
    assert ex.isnum is utils.isnum and ex.floatEx is utils.floatEx


def test_class_tree(ex):
    assert ex.ExcelBase.__bases__ == (object,)
    assert ex.ExcelMS.__bases__ == (ex.ExcelBase,)
    assert ex.ExcelCsv.__bases__ == (ex.ExcelBase,)
    assert [n for n in vars(ex.ExcelBase) if not n.startswith("__") or n in
            ("__init__", "__enter__", "__exit__")] == ["__init__", "__enter__", "__exit__", "prepareIter"]
    src = ex.ExcelMS("f.xlsx")
    src.extra = 1
    assert "extra" in vars(src)


def _run(code):
    import subprocess
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_loads_only_inside_the_package(ex):
    # under a top-level name the utility import three package levels up has no package
    code = (
        "import importlib.util, sys\n"
        "spec = importlib.util.spec_from_file_location('_excel', %r)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print('ImportError')\n" % ex.__file__
    )
    result = _run(code)
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout


def test_second_name_gives_the_same_module(ex):
    code = (
        "import importlib.util\n"
        "import corvane.velder.datareader._excel as first\n"
        "spec = importlib.util.spec_from_file_location('_excel', %r)\n"
        "second = importlib.util.module_from_spec(spec)\n"
        "assert second is first, second\n"
        "assert first.ExcelBase.__module__ == 'corvane.velder.datareader._excel'\n" % ex.__file__
    )
    result = _run(code)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("cls", ["ExcelBase", "ExcelMS", "ExcelCsv", "Excel", "ExcelXP"])
def test_methods_take_self_as_python_methods_do(ex, cls):
    klass = getattr(ex, cls)
    methods = [name for name, member in vars(klass).items()
               if callable(member) and name not in ("__weakref__", "__dict__")]
    assert methods
    for name in methods:
        first = next(iter(inspect.signature(getattr(klass, name)).parameters.values()))
        assert (name, first.name, first.kind) == (name, "self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
