"""Workbooks described through the package's range analysis, and the self-test over the
shipped samples."""
import subprocess
import sys

import pytest

import corvane.velder.datareader.fileprobe as fp

TABLE = [["x", "y", "z"], [1, 2.5, "a"], [2, 3.5, "b"], [3, 4.5, "c"]]
NUMBERS = [[10, 11], [12, 13], [14, 15]]


# "runs" starts at B2: the xlsx back-end finds the block there.
SHEETS = {"data": TABLE, "empty": [],
          "runs": {"%s%d" % ("BC"[c], r + 2): v for r, row in enumerate(NUMBERS) for c, v in enumerate(row)}}


# The xls back-end takes a sheet's whole extent from A1, empty cells included.
EXPECTED = {
    "xlsx": ((("data", "$A$1:$C$4"), 3, True, ["x", "y", "z"]),
             (("runs", "$B$2:$C$4"), 3, False, ["field_0", "field_1"])),
    "xls": ((("data", "$A$1:$C$4"), 3, True, ["x", "y", "z"]),
            (("runs", "$A$1:$C$4"), 4, False, ["field_0", "field_1", "field_2"])),
}


@pytest.mark.parametrize("kind", ["xlsx", "xls"])
@pytest.mark.parametrize("with_magic", [True, False])
def test_every_range_of_a_workbook(tmp_path, monkeypatch, write_book, kind, with_magic):
    path = write_book(tmp_path / ("book." + kind), SHEETS)
    if not with_magic:
        monkeypatch.setattr(fp, "KOmagic", True)
    expected = EXPECTED[kind]
    assert fp.getDataFileRanges(path) == [r[0] for r in expected]
    assert fp.inspectFile(path) == (kind,) + expected
    # one listed range on its own gives its analysis as it is
    assert tuple(fp.inspectFile(path, kind, expected[1][0])) == expected[1]


def test_missing_workbook_with_a_given_type(tmp_path):
    with pytest.raises(FileNotFoundError):
        fp.inspectFile(str(tmp_path / "gone.xlsx"), "xlsx")


def samples(output):
    """{sample name: [printed values]} of the fileprobe self-test's output, in order."""
    found, name = {}, None
    for line in output.splitlines():
        if line.startswith("\t"):
            found[name].append(line[1:])
        else:
            name = line
            found[name] = []
    return found


def printed(samples):
    return "".join(name + "\n" + "".join("\t%s\n" % v for v in values) for name, values in samples.items())


def test_selftest_inspects_the_shipped_samples(capsys, selftest_expected):
    fp._selftest()
    selftest_expected.check("fileprobe", capsys.readouterr().out)
    assert fp.shortfilename == "probe_sample.xlsm" and fp.res[0] == "xlsx"


def test_selftest_without_python_magic(tmp_path, selftest_expected, run_python):
    # From another folder: the samples are found beside the module.
    res = run_python("""
        sys.modules['magic'] = None
        import corvane.velder.datareader.fileprobe as fp
        fp._selftest()
    """, cwd=tmp_path)
    assert res.returncode == 0, res.stderr
    # Without python-magic the type is the name's extension, which changes what two
    # samples show.
    expected = samples(selftest_expected.parts["fileprobe"])
    expected["probe_sample.ods"] = ["ods", "0", "False", "[]"]
    expected["probe_sample.xlsm"] = ["xlsm", "0", "False", "[]"]
    assert res.stdout == printed(expected)


def test_launcher_runs_the_fileprobe_selftest_last(tmp_path, selftest_expected):
    res = subprocess.run([sys.executable, "-m", "corvane.selftest"], capture_output=True,
                         text=True, cwd=tmp_path)
    assert res.returncode == 0, res.stderr
    printed, verdict = res.stdout.rstrip("\n").rsplit("\n", 1)  # the launcher's own last line
    assert verdict.startswith("self-test passed")
    assert (printed + "\n").endswith(selftest_expected.parts["fileprobe"])
    assert not res.stdout.startswith("probe_sample.csv")
