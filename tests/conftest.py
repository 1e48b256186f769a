import pytest


@pytest.fixture(scope="session")
def excel_module():
    import corvane.velder.datareader._excel as module
    return module
