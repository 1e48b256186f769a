import subprocess
import sys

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
