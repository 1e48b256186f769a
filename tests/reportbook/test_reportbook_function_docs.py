"""The module's functions carry their signature line and no docstring of their own."""
import inspect

import pytest

import corvane.trainkit.reportbook as rb


@pytest.mark.parametrize("name", ["initiateExcelWriter", "enrichExcelFile", "enrichRecapExcelFile", "finishExcel"])
def test_lifecycle_functions_have_no_docstring(name):
    function = getattr(rb, name)
    assert function.__doc__ is None
    assert str(inspect.signature(function)).startswith("(excelwriter, ")
