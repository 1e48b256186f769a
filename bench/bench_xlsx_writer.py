"""Excel's cursor writer against a pure-Python writer making the same library calls.

Each line prints `name: ratio`, the time of `Excel` divided by the time of the Python
baseline on a fresh sheet (below 1 is faster). Saving is left out: both write the
same workbook through the library.

    PYTHONPATH=... python3 bench/bench_xlsx_writer.py [repeats]
"""
import os
import sys
import tempfile
import time

import numpy as np
import openpyxl
from openpyxl.utils.cell import range_boundaries

from corvane.velder.datareader import _excel


class PyWriter:
    """The same cursor writer in plain Python, as one would write it today."""

    def __init__(self):
        self.workbook = openpyxl.Workbook()
        self.worksheet = self.workbook.active
        self.currow = self.curcol = self.startcol = 0
        self.offrow = self.offcol = 1
        self.ismodified = False

    def _block(self, sizerow, sizecol):
        min_col, min_row, max_col, max_row = range_boundaries(_excel.get_range_str(sizerow, sizecol))
        return self.worksheet.iter_rows(min_row=min_row + self.currow, max_row=max_row + self.currow,
                                        min_col=min_col + self.curcol, max_col=max_col + self.curcol)

    def write(self, source, row=None, col=None, newline=False, triangle=0):
        self.ismodified = True
        if row is not None:
            self.currow = row
        if col is not None:
            self.startcol = self.curcol = col
        self.startcol = self.curcol
        if (isinstance(source, list) and len(source) > 1 and isinstance(source[0], tuple)
                and isinstance(source[0][0], str) and isinstance(source[0][1], np.ndarray)):
            sizecol, sizerow = source[0][1].shape[0] + 1, len(source)
            for (label, vector), cells in zip(source, self._block(sizerow, sizecol)):
                cells[0].value = label
                for cell, value in zip(cells[1:], vector):
                    cell.value = value
            self.currow += sizerow + (1 if newline else 0)
        elif isinstance(source, np.ndarray):
            sizerow, sizecol = source.shape
            for k, (values, cells) in enumerate(zip(source, self._block(sizerow, sizecol))):
                n = max(k - triangle + 2, 0) if triangle else len(cells)
                for cell, value in zip(cells[:n], values):
                    cell.value = value
            self.currow += sizerow + (1 if newline else 0)
        elif not isinstance(source, str) and hasattr(source, "__len__"):
            self.write_row(source, newline=newline)
        else:
            self.worksheet.cell(row=self.currow + self.offrow, column=self.curcol + self.offcol).value = source
            if newline:
                self.currow += 1
                self.curcol = self.startcol

    def write_row(self, source, newline=False):
        self.ismodified = True
        for i in range(len(source)):
            self.worksheet.cell(row=self.currow + self.offrow, column=i + self.curcol + self.offcol).value = source[i]
        if newline:
            self.currow += 1
            self.curcol = self.startcol
        else:
            self.curcol += len(source)

    def write_col(self, source):
        self.ismodified = True
        for i in range(len(source)):
            self.worksheet.cell(row=i + self.currow + self.offrow, column=self.curcol + self.offcol).value = source[i]
        self.currow += len(source)


rng = np.random.default_rng(1)
ROWS = [list(rng.random(20)) for _ in range(500)]
ARRAY = rng.random((300, 30))
LABELLED = [("v%d" % i, rng.random(30)) for i in range(300)]
SINGLES = [float(v) for v in rng.random(5000)]

JOBS = {
    "write_rows_500x20": lambda w: [w.write(r, newline=True) for r in ROWS],
    "write_col_5000": lambda w: w.write_col(SINGLES),
    "write_single_values_5000": lambda w: [w.write(v, newline=True) for v in SINGLES],
    "write_array_300x30": lambda w: w.write(ARRAY),
    "write_array_triangle_300x30": lambda w: w.write(ARRAY, triangle=1),
    "write_labelled_300x30": lambda w: w.write(LABELLED),
}


def best_time(make, job, repeats):
    best = None
    for _ in range(repeats):
        writer = make()
        start = time.perf_counter()
        job(writer)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.xlsx")
        for name, job in JOBS.items():
            ours = best_time(lambda: _excel.Excel(path), job, repeats)
            baseline = best_time(PyWriter, job, repeats)
            print("%s: %.3f" % (name, ours / baseline))


if __name__ == "__main__":
    main()
