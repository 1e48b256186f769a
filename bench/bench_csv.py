"""ExcelCsv load and full iteration against a pure-Python equivalent of the same steps.

Prints `name: ratio` lines: our time divided by the pure-Python time, both measured here
in the same process on the same 200,000-line file (1.0 or less: no slower).
"""
import csv
import os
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


if __name__ == "__main__":
    main()
