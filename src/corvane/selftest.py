"""Developer self-tests of the package's extension modules.

An extension module cannot be run with ``python -m``, so each module keeps its self-test
as a function and this launcher runs it: ``python3 -m corvane.selftest`` (or the
``corvane-selftest`` command) prints on standard output exactly the lines that running
the module as the main program would print, in the same order. Then it compares them
with what the shipped samples must give (``selftest_expected.txt`` beside this file),
says in one line whether they match, shows a diff when they do not, and exits non-zero
on any difference or error.
"""
import contextlib
import difflib
import os
import sys
import traceback

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "selftest_expected.txt")


class _Tee:
    """Standard output that is also kept, so what the modules print can be checked."""

    def __init__(self, stream):
        self.stream = stream
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return self.stream.write(text)

    def flush(self):
        self.stream.flush()


def _run_modules():
    from corvane.velder.datareader import _excel

    _excel._selftest()

    from corvane.velder.datareader import fileprobe

    fileprobe._selftest()


def main():
    out = sys.stdout
    tee = _Tee(out)
    try:
        with contextlib.redirect_stdout(tee):
            _run_modules()
    except Exception:
        out.flush()
        traceback.print_exc()
        print("self-test FAILED: the modules raised an error (traceback above)", file=out)
        return 1
    got = "".join(tee.parts)
    with open(EXPECTED, encoding="utf-8") as f:
        expected = f.read()
    if got == expected:
        print("self-test passed: the output is what the shipped samples must give", file=out)
        return 0
    print("self-test FAILED: the output differs from what the shipped samples must give:", file=out)
    out.writelines(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                        "expected", "printed"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
