"""Functions of _excel are the module's own members: named, shown and pickled as such."""
import inspect
import pickle

import pytest

MODULE = "corvane.velder.datareader._excel"


@pytest.mark.parametrize("name, signature", [
    ("showable_cell_value", "(celltype, cellvalue, datemode)"),
    ("scope_as_string", "(book, scope)"),
    ("_selftest", "()"),
])
def test_functions_belong_to_the_module(excel_module, name, signature):
    function = getattr(excel_module, name)
    assert (function.__module__, function.__qualname__) == (MODULE, name)
    assert repr(function) == "<built-in function %s>" % name
    assert str(inspect.signature(function)) == signature
    assert pickle.loads(pickle.dumps(function)) is function
