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
