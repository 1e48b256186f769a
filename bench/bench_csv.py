"""ExcelCsv load and full iteration against a pure-Python equivalent of the same steps,
and the memory a loaded source holds.

Prints `name: ratio` lines: our time divided by the pure-Python time, both measured here
in the same process on the same 200,000-line file (1.0 or less: no slower); then, on a
~50 MB ASCII file, the resident memory that `ExcelCsv(path)` adds once loaded, and the
peak it adds while loading and iterating every row, each divided by the file's size
(measured in a fresh interpreter each).
"""
import csv
import os
import subprocess
import sys
import tempfile
import time
from io import StringIO

from corvane.trainkit.utils import floatEx

import corvane.velder.datareader._excel as ex

LINES = 200_000
REPEAT = 3


class PlainCsv:
    """The same algorithm written in Python: read whole, detect, csv reader, floatEx."""

    def __init__(self, filename, delimiter=";\t"):
        self.filename = filename
        self.delimiter = delimiter
        self.datareader = None
        self.datafmt = ""
        with open(self.filename, "r") as f:
            content = f.read()
        stream = StringIO(content)
        reader = None
        for candidate in self.delimiter:
            reader = csv.reader(stream, delimiter=candidate)
            row = next(reader, None)
            stream.seek(0)
            if row is not None and len(row) > 1:
                self.delimiter = candidate
                self.titles = [f.strip() for f in row]
                break
        self.datareader = reader

    def iterData(self, datafmt=None, skipline=-1, titlesfirst=False):
        grouped = self.datafmt if datafmt is None else datafmt
        for count, line in enumerate(self.datareader):
            if count == 0 and (datafmt is None or datafmt == ""):
                datafmt = list(range(len(line)))
                if not grouped:
                    grouped = datafmt
            if titlesfirst and count == 0 and skipline == 0:
                yield ["field_%d" % k for k in datafmt]
            if count < skipline:
                if titlesfirst and count == skipline - 1:
                    yield [line[k] for k in datafmt]
                continue
            row = []
            for k in grouped:
                text = line[k].strip()
                try:
                    row.append(floatEx(text, True))
                except Exception:
                    row.append(text)
            yield row


def write_file(path, fields):
    with open(path, "w") as f:
        f.write(";".join("name%d" % i for i in range(len(fields))) + "\n")
        for n in range(LINES - 1):
            f.write(";".join(field % n if "%" in field else field for field in fields) + "\n")


def run(make, **kwargs):
    start = time.perf_counter()
    count = 0
    for _row in make().iterData(**kwargs):
        count += 1
    elapsed = time.perf_counter() - start
    assert count >= LINES - 1
    return elapsed


def compare(ours, plain, **kwargs):
    """Best of REPEAT runs each, the two taking turns so that neither gets a quieter machine."""
    run(ours, **kwargs)  # warm-up: file cache, allocator
    best_ours = best_plain = float("inf")
    for _ in range(REPEAT):
        best_ours = min(best_ours, run(ours, **kwargs))
        best_plain = min(best_plain, run(plain, **kwargs))
    return best_ours / best_plain


MEMORY_PROBE = r"""
import sys
from corvane.velder.datareader import _excel

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

path = sys.argv[1]
with open("/proc/self/clear_refs", "w") as f:  # the peak counts from here
    f.write("5")
before = status("VmRSS")
source = _excel.ExcelCsv(path)
loaded = status("VmRSS")
for row in source.iterData():
    pass
print(loaded - before, status("VmHWM") - before)
"""


def memory(path):
    size = os.path.getsize(path)
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, path], check=True, capture_output=True,
                         text=True).stdout.split()
    resident, peak = (int(x) for x in out)
    return resident / size, peak / size


def main():
    cases = [
        ("csv_numbers", ["%d", "%d.5", " %d ", "-%d.25", "%de-3"], {}),
        ("csv_mixed", ["%d", "%d.5", "name %d", "x", "%d,75"], {}),
        ("csv_mixed_titles", ["%d", "%d.5", "name %d", "x", "%d,75"], {"skipline": 1, "titlesfirst": True}),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "data.csv")
        for name, fields, kwargs in cases:
            write_file(path, fields)
            assert list(ex.ExcelCsv(path).iterData(**kwargs))[:50] == list(PlainCsv(path).iterData(**kwargs))[:50]
            ratio = compare(lambda: ex.ExcelCsv(path), lambda: PlainCsv(path), **kwargs)
            print("%s: %.3f" % (name, ratio))
        with open(path, "w") as f:
            f.write("name;x;y;label\n")
            line = 0
            while f.tell() < 50 * 2**20:
                f.write("".join("row%d;%d.5;%d;text %d\n" % (n, n, n * 3, n) for n in range(line, line + 1000)))
                line += 1000
        resident, peak = memory(path)
        print("csv_resident_after_load_per_file_byte: %.3f" % resident)
        print("csv_peak_load_and_iteration_per_file_byte: %.3f" % peak)


if __name__ == "__main__":
    main()
