"""Every method of the source classes binds and checks its arguments as a method
written in Python does: the instance is its first parameter, wrong calls get the
interpreter's own messages, and a `**kwargs` parameter takes the other keywords."""
import pytest


@pytest.fixture
def csv_path(tmp_path):
    path = tmp_path / "a.csv"
    path.write_text("a;b\n1;2\n")
    return str(path)


@pytest.mark.parametrize("cls, name, args, kwargs, message", [
    ("Excel", "get_field_list", (), {},
     "Excel.get_field_list() missing 2 required positional arguments: 'self' and 'arange'"),
    ("ExcelXP", "getCell", (1, 2, 3, 4, 5), {},
     "ExcelXP.getCell() takes 4 positional arguments but 5 were given"),
    ("ExcelMS", "iterData", (1, 2, 3, 4, 5, 6), {},
     "ExcelMS.iterData() takes from 1 to 5 positional arguments but 6 were given"),
    ("ExcelBase", "prepareIter", (1,), {"arange": "", "datafmt": None, "other": 0},
     "ExcelBase.prepareIter() got an unexpected keyword argument 'other'"),
    ("ExcelCsv", "__init__", (1, "f"), {"filename": "g"},
     "ExcelCsv.__init__() got multiple values for argument 'filename'"),
])
def test_wrong_calls_get_the_interpreters_messages(excel_module, cls, name, args, kwargs, message):
    method = getattr(getattr(excel_module, cls), name)
    with pytest.raises(TypeError) as info:
        method(*args, **kwargs)
    assert str(info.value) == message


def test_var_keyword_parameters_take_other_keywords(excel_module, csv_path, monkeypatch):
    seen = []
    monkeypatch.setattr(excel_module.ExcelCsv, "_load", lambda self, headerOnly=False: seen.append(headerOnly))
    source = excel_module.ExcelCsv(csv_path, headerOnly="yes", unknown=1)
    assert seen == ["yes"]  # the constructor passes headerOnly on from **kwargs
    monkeypatch.undo()
    source = excel_module.ExcelCsv(csv_path)
    assert list(source.iterData(None, -1, True, extra=[1])) == [["a", "b"], [1.0, 2.0]]
    again = excel_module.ExcelCsv(csv_path)  # a source reads its file once
    assert list(again.iterData(skipline=0, anything="ignored")) == [["a", "b"], [1.0, 2.0]]


def test_methods_bind_to_instances_and_subclasses_override_them(excel_module, csv_path):
    class Source(excel_module.ExcelCsv):
        def range_names(self):
            return ["own"]

    source = Source(csv_path)
    assert source.range_names() == ["own"]
    assert source.get_data_ranges() == []
    assert excel_module.ExcelCsv.get_data_ranges(source) == []
    assert excel_module.ExcelCsv.get_data_ranges(self=source) == []


CLASSES = ["ExcelBase", "ExcelMS", "ExcelCsv", "Excel", "ExcelXP"]


@pytest.mark.parametrize("cls", CLASSES)
def test_methods_read_from_their_class_are_method_descriptors(excel_module, cls):
    import inspect
    import pickle

    klass = getattr(excel_module, cls)
    for name, member in vars(klass).items():
        if name.startswith("__") and name not in ("__init__", "__enter__", "__exit__"):
            continue
        method = member.fget if isinstance(member, property) else member
        assert inspect.ismethoddescriptor(method), name
        assert getattr(klass, name) is member  # the descriptor itself, not a function inside it
        assert method.__objclass__ is klass and method.__qualname__ == "%s.%s" % (cls, method.__name__)
        assert next(iter(inspect.signature(method).parameters)) == "self"
        if not isinstance(member, property):
            assert pickle.loads(pickle.dumps(method)) is method


def test_a_method_reused_in_another_class_binds_there(excel_module, tmp_path):
    class Source(excel_module.ExcelMS):
        prepare = excel_module.ExcelBase.prepareIter

    source = Source(str(tmp_path / "b.xlsx"), arange="A1:B2", datafmt=[[0], [1]])
    assert source.prepare() == ("A1:B2", [[0], [1]], [0, 1], True)
    assert source.prepare("C3:D4", [1]) == ("C3:D4", [1], [1], False)


def test_a_method_put_back_on_its_class_keeps_working(excel_module, tmp_path, write_book, monkeypatch):
    path = write_book(tmp_path / "rows.xlsx", {"Data": [["a", "b"], [1, 2], [3, 4]]})
    original = excel_module.Excel.getCell
    monkeypatch.setattr(excel_module.Excel, "getCell", original)
    source = excel_module.Excel(path, load=True)
    assert list(source.iterData("Data!A1:B3")) == [[1, 2], [3, 4]]
    assert source.getCell(source.worksheet, 2, 2).value == 2
    assert excel_module.Excel.getranges is excel_module.Excel.get_named_ranges
    assert excel_module.ExcelXP.getranges is excel_module.ExcelXP.get_named_ranges
