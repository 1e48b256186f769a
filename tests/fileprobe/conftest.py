"""Helpers the fileprobe tests share: text files, a stand-in for python-magic, and fresh
interpreters."""
import subprocess
import sys
import textwrap

import pytest


class FakeMagic:
    """Stands in for python-magic: answers one content type and records the calls."""

    def __init__(self, mime="text/plain"):
        self.mime = mime
        self.calls = []

    def from_file(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.mime


@pytest.fixture(name="fake_magic")
def fake_magic_class():
    return FakeMagic


@pytest.fixture
def no_magic(monkeypatch, fileprobe_module):
    """fileprobe as it loads where python-magic is missing."""
    monkeypatch.setattr(fileprobe_module, "KOmagic", True)
    monkeypatch.delattr(fileprobe_module, "magic")


def write_text(path, text, newline="\n"):
    with open(path, "w", encoding="utf-8", newline=newline) as f:
        f.write(text)
    return str(path)


@pytest.fixture(name="write_text")
def write_text_fixture():
    return write_text


def run_python(code, *, path=(), setup="", cwd=None):
    """Runs `code` in a fresh interpreter, after `setup`; `path` folders go in front of
    sys.path."""
    prelude = "import sys\nsys.path[:0] = %r\n" % [str(p) for p in path]
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(setup) + textwrap.dedent(code)],
                          capture_output=True, text=True, cwd=cwd)


@pytest.fixture(name="run_python")
def run_python_fixture():
    return run_python
