"""finishExcel on a run of 50 and of 200 trainings (training frame of 500 rows).

Prints the time per formula cell that the finished workbook holds at both sizes and
their ratio; the cost of finishing a run must grow linearly with its trainings.

    PYTHONPATH=... python3 bench/bench_finish.py [repeats]
"""
import io
import os
import re
import sys
import tempfile
import time
import zipfile
from collections import OrderedDict
from types import SimpleNamespace

import numpy as np
import pandas as pd

from corvane.trainkit import reportbook as rb

ROWS = 500
SHEETS = ["result", "train", "test", "lootrain", "lootest", "bstrain", "bstest"]


def frames(trainings):
    rng = np.random.default_rng(1)
    result = pd.DataFrame(rng.random((trainings, 3)), columns=["RMSE", "VLOO score", "roundoff"],
                          index=pd.Index(range(1, trainings + 1), name="ID"))
    train = pd.DataFrame(rng.random((ROWS, 3 + 4 * trainings)))
    test = pd.DataFrame(rng.random((50, 6 + 2 * trainings)))
    return [result, train, test] + [None] * 4


def one_run(folder, trainings, made):
    tempres = os.path.join(folder, "tempres.xlsx")
    writer = pd.ExcelWriter(tempres, engine="xlsxwriter")
    for name, frame in zip(SHEETS, made):
        if frame is not None:
            frame.to_excel(writer, sheet_name=name)
    options = SimpleNamespace(
        root="bench", propertyName="y", propertyunit="", datacount=ROWS, savedir=folder,
        copytxtcsv=False, copyexcel=True, targetfolder=folder, indirectoutput=False,
        outfile=io.StringIO(), loomaxrec=0, leveragethreshold=float("inf"), multimaxrec=[5],
        maxrec=5, verbosexls=1, caller="bench", externpath="")
    table = OrderedDict([("Mark", ("", "text")), ("Hidden neurons", (-1, "number")),
                         ("Parameter count", (-1, "number"))])
    modeldic = {"paramCount": 13, "mark": "b", "hidden": 3}
    start = time.perf_counter()
    name = rb.finishExcel(writer, options, table, SHEETS, made, modeldic, None,
                          list(range(1, trainings + 1)), 3, 4, 3, 1, "", tempres)
    elapsed = time.perf_counter() - start
    with zipfile.ZipFile(name) as book:
        formulas = sum(len(re.findall(rb"<f>", book.read(member)))
                       for member in book.namelist() if member.startswith("xl/worksheets/sheet"))
    os.remove(name)
    return elapsed, formulas


def per_formula_cell(trainings, repeats):
    made = frames(trainings)
    best = None
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(repeats):
            elapsed, formulas = one_run(folder, trainings, made)
            best = elapsed if best is None else min(best, elapsed)
    return best / formulas, formulas, best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    rb.vbaProjectCandidates = ()  # the bench measures the ".xlsx" road
    small, small_cells, small_time = per_formula_cell(50, repeats)
    large, large_cells, large_time = per_formula_cell(200, repeats)
    print("finish_50: %.1f us per formula cell (%d cells, %.3f s)" % (small * 1e6, small_cells, small_time))
    print("finish_200: %.1f us per formula cell (%d cells, %.3f s)" % (large * 1e6, large_cells, large_time))
    print("finish_per_formula_cell_200_vs_50: %.3f" % (large / small))


if __name__ == "__main__":
    main()
