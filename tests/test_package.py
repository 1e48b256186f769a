import subprocess
import sys

import pytest

from corvane import selftest


def test_modules_import_in_a_fresh_interpreter():
    code = (
        "import corvane.velder.datareader._excel as e\n"
        "import corvane.trainkit.reportbook as r\n"
        "import trainkit.reportbook as r2\n"
        "assert r is r2\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_selftest_says_it_passed_and_exits_zero(tmp_path):
    run = subprocess.run([sys.executable, "-m", "corvane.selftest"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    with open(selftest.EXPECTED, encoding="utf-8") as f:
        assert lines[:-1] == f.read().splitlines()
    assert lines[-1] == "self-test passed: the output is what the shipped samples must give"


def test_selftest_shows_a_difference_and_fails(tmp_path, monkeypatch, capsys):
    with open(selftest.EXPECTED, encoding="utf-8") as f:
        expected = f.read()
    changed = tmp_path / "expected.txt"
    changed.write_text(expected.replace("probe_sample.xls\n", "probe_sample.XLS\n"), encoding="utf-8")
    monkeypatch.setattr(selftest, "EXPECTED", str(changed))
    assert selftest.main() == 1
    out = capsys.readouterr().out
    assert out.startswith(expected)  # the modules' own output comes first, unchanged
    report = out[len(expected):].splitlines()
    assert report[0].startswith("self-test FAILED: the output differs")
    assert "-probe_sample.XLS" in report and "+probe_sample.xls" in report


def test_selftest_reports_an_error_and_fails(monkeypatch, capsys):
    def broken():
        print("partial line")
        raise OSError("sample missing")

    monkeypatch.setattr(selftest, "_run_modules", broken)
    assert selftest.main() == 1
    captured = capsys.readouterr()
    assert captured.out.splitlines() == [
        "partial line", "self-test FAILED: the modules raised an error (traceback above)"]
    assert "OSError: sample missing" in captured.err


# Run in a fresh process: imports the module in a subinterpreter and in the main one, in
# the given order, and prints what each saw. The subinterpreter is the legacy kind, which
# accepts modules without per-interpreter state, so only the module's own check refuses it.
SUBINTERPRETER_RUN = """
import importlib, os, sys
import _testcapi

name, call, order = sys.argv[1:]
with open("probe.csv", "w") as f:
    f.write("a;b\\n1;2\\n")

def in_subinterpreter():
    read, write = os.pipe()
    _testcapi.run_in_subinterp(
        "import os\\n"
        "try:\\n"
        "    import %s\\n"
        "    said = 'imported'\\n"
        "except Exception as e:\\n"
        "    said = '%%s: %%s' %% (type(e).__name__, e)\\n"
        "os.write(%d, said.encode())\\n" % (name, write))
    os.close(write)
    with os.fdopen(read) as f:
        print("sub:", f.read())

def in_main():
    m = importlib.import_module(name)
    print("main:", eval(call))

for step in order.split(","):
    in_subinterpreter() if step == "sub" else in_main()
"""


@pytest.mark.parametrize("name, call, result", [
    ("corvane.velder.datareader._excel", "m.get_column_letter(3)", "C"),
    ("corvane.trainkit.reportbook", "m.outputmarker('x')", "<container>x"),
    ("corvane.velder.datareader.fileprobe", "m.getfiletype('probe.csv')", "csv"),
])
@pytest.mark.parametrize("order", ["sub,main", "main,sub,main"])
def test_modules_load_in_the_main_interpreter_only(tmp_path, name, call, result, order):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("this Python cannot run a subinterpreter from a test")
    run = subprocess.run([sys.executable, "-c", SUBINTERPRETER_RUN, name, call, order],
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    said = {"sub": f"sub: ImportError: module {name} supports only the main interpreter",
            "main": f"main: {result}"}
    assert run.stdout.splitlines() == [said[step] for step in order.split(",")]
