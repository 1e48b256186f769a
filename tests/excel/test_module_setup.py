import inspect
import sys

import pytest


@pytest.mark.parametrize("value, expected", [
    ([], None), ((), None), ("", None), ([7, 8], 7), ("ab", "a"), ((3,), 3), (iter([]), None),
    ({"k": 1}, "k"),
])
def test_next(excel_module, value, expected):
    assert excel_module.next(value) == expected


def test_next_leaves_lists_alone_and_advances_iterators(excel_module):
    data = [1, 2]
    assert excel_module.next(data) == 1 and data == [1, 2]
    it = iter(data)
    assert [excel_module.next(it), excel_module.next(it), excel_module.next(it)] == [1, 2, None]


def test_next_errors(excel_module):
    def broken():
        raise ValueError("boom")
        yield 1

    def empty():
        return
        yield 1

    with pytest.raises(ValueError, match="boom"):
        excel_module.next(broken())
    assert excel_module.next(empty()) is None
    with pytest.raises(TypeError):
        excel_module.next(5)
    with pytest.raises(TypeError):
        excel_module.next(iter([1]), None)
    assert excel_module.next.__doc__ is None
    assert str(inspect.signature(excel_module.next)) == "(generator)"


def test_module_namespace_order(excel_module):
    names = [n for n in vars(excel_module) if not n.startswith("__")]
    expected = ["np", "os", "sys", "csv", "xlrd", "xl", "StringIO", "pd", "isnum", "floatEx",
                "string_types", "REPR", "verbose", "next", "CsvReadingError",
                "CellCoordinatesException", "ColumnStringIndexException",
                "column_index_from_string", "cellindexes", "get_column_letter", "get_cell_str",
                "get_range_str", "get_range_indexes", "ExcelBase", "ExcelMS", "ExcelCsv", "Excel",
                "ExcelXP"]
    assert names[:len(expected)] == expected
    assert excel_module.verbose == 0
    assert excel_module.np is sys.modules["numpy"] and excel_module.xl is sys.modules["openpyxl"]
    from corvane.trainkit import utils
    assert excel_module.isnum is utils.isnum and excel_module.floatEx is utils.floatEx


def test_class_tree(excel_module):
    assert excel_module.ExcelBase.__bases__ == (object,)
    assert excel_module.ExcelMS.__bases__ == (excel_module.ExcelBase,)
    assert excel_module.ExcelCsv.__bases__ == (excel_module.ExcelBase,)
    assert [n for n in vars(excel_module.ExcelBase) if not n.startswith("__") or n in
            ("__init__", "__enter__", "__exit__")] == ["__init__", "__enter__", "__exit__", "prepareIter"]
    src = excel_module.ExcelMS("f.xlsx")
    src.extra = 1
    assert "extra" in vars(src)


def _run(code):
    import subprocess
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_loads_only_inside_the_package(excel_module):
    # under a top-level name the utility import three package levels up has no package
    code = (
        "import importlib.util, sys\n"
        "spec = importlib.util.spec_from_file_location('_excel', %r)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print('ImportError')\n" % excel_module.__file__
    )
    result = _run(code)
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout


def test_second_name_gives_the_same_module(excel_module):
    code = (
        "import importlib.util\n"
        "import corvane.velder.datareader._excel as first\n"
        "spec = importlib.util.spec_from_file_location('_excel', %r)\n"
        "second = importlib.util.module_from_spec(spec)\n"
        "assert second is first, second\n"
        "assert first.ExcelBase.__module__ == 'corvane.velder.datareader._excel'\n" % excel_module.__file__
    )
    result = _run(code)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("cls", ["ExcelBase", "ExcelMS", "ExcelCsv", "Excel", "ExcelXP"])
def test_methods_take_self_as_python_methods_do(excel_module, cls):
    klass = getattr(excel_module, cls)
    methods = [name for name, member in vars(klass).items()
               if callable(member) and name not in ("__weakref__", "__dict__")]
    assert methods
    for name in methods:
        first = next(iter(inspect.signature(getattr(klass, name)).parameters.values()))
        assert (name, first.name, first.kind) == (name, "self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
