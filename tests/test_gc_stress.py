"""The gc stress of tests/conftest.py (CORVANE_GC_STRESS=1): it finds a list with empty
slots, looks beneath the modules' calls, and takes none of the interpreter's own
half-built containers for a fault."""
import ctypes
import sys
from xml.etree.ElementTree import TreeBuilder

import pytest

import corvane.trainkit.reportbook as rb
import corvane.velder.datareader._excel as excel

api = ctypes.pythonapi
api.PyList_New.restype = ctypes.c_void_p
api.PyList_New.argtypes = [ctypes.c_ssize_t]
api.PyList_SetItem.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_void_p]
api.PyLong_FromLong.restype = ctypes.c_void_p
api.PyLong_FromLong.argtypes = [ctypes.c_long]
api.Py_DecRef.argtypes = [ctypes.c_void_p]


def test_a_list_with_empty_slots_is_found(gc_stress):
    made = api.PyList_New(3)  # three empty slots, as C++ that fills them later leaves them
    half = ctypes.cast(made, ctypes.py_object).value
    try:
        gc_stress.look(gc_stress.LISTS, sys._getframe(), None)
        found = list(gc_stress.findings)
        for i in range(3):
            api.PyList_SetItem(made, i, api.PyLong_FromLong(i))
        gc_stress.findings.clear()
        gc_stress.look(gc_stress.LISTS, sys._getframe(), None)
        assert gc_stress.findings == {} and half == [0, 1, 2]
    finally:
        api.Py_DecRef(made)
    assert len(found) == 1
    assert found[0].startswith("a list of 3 items with slots not set yet was visible to Python at a collection")
    assert "test_a_list_with_empty_slots_is_found" in found[0]


class Truth:
    def __bool__(self):
        return True


def read_rows(tmp_path):
    path = tmp_path / "rows.csv"
    path.write_text("a;b\n1;2\n")
    return list(excel.ExcelCsv(str(path)).iterData())


# a module function (a builtin call to the profile hook) and a row generator's step
@pytest.mark.parametrize("call", [lambda tmp_path: rb.outputmarker("x", Truth()), read_rows])
def test_python_code_the_modules_call_is_looked_beneath(gc_stress, tmp_path, call):
    gc_stress.start()
    try:
        call(tmp_path)
    finally:
        gc_stress.stop()
    assert gc_stress.looks[gc_stress.LISTS_AND_TUPLES] > 0


def test_the_interpreters_own_half_built_containers_are_no_finding(gc_stress):
    builder = TreeBuilder()  # keeps a list with empty slots all its life
    gc_stress.start()
    try:
        # tuple() fills a tuple of the generator's length hint while the generator runs
        made = tuple(str(i) for i in range(3))
        gc_stress.look(gc_stress.LISTS_AND_TUPLES, sys._getframe(), None)
    finally:
        found = gc_stress.stop()
    assert made == ("0", "1", "2") and builder is not None
    assert gc_stress.looks[gc_stress.LISTS] >= 3 and found == {}
