"""Reading an xlsx range through Excel against pure-Python loops of the same library calls.

    iterData: every row of a 20,000-row by 10-column range (with its title row), against
              a loop of sheet.cell(row=..., column=...).value per cell and the same
              title test.
    get_data_ranges: the data block of the same sheet, against a pure-Python block
              finder that makes the same walks over sheet.cell.
    iterData xls: the same range of an xls copy through ExcelXP, against a loop of
              sheet.cell(row, col).value per cell with isnum as the title test.

Prints `name: ratio` (time of the module / time of the baseline; below 1 is faster); for
iterData the median ratio of runs made in turn.

    PYTHONPATH=... python3 bench/bench_backends.py [repeats]
"""
import os
import sys
import tempfile
import time

import openpyxl
import xlwt

from corvane.velder.datareader import _excel

ROWS = 20000
COLS = 10


def make_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["field%d" % j for j in range(COLS)])
    for i in range(ROWS - 1):
        ws.append([i * COLS + j + 0.5 for j in range(COLS)])
    wb.save(path)


def python_rows(ws, r0, r1, c0, c1):
    titles = True
    for j in range(c0, c1 + 1):
        cell = ws.cell(row=r0 + 1, column=j + 1)
        if titles:
            titles = cell.data_type == "s"
    for r in range(r0 + (1 if titles else 0), r1 + 1):
        row = []
        for j in range(c0, c1 + 1):
            row.append(ws.cell(row=r + 1, column=j + 1).value)
        yield row


def make_xls(path):
    wb = xlwt.Workbook()
    ws = wb.add_sheet("Data")
    for j in range(COLS):
        ws.write(0, j, "field%d" % j)
    for i in range(1, ROWS):
        for j in range(COLS):
            ws.write(i, j, (i - 1) * COLS + j + 0.5)
    wb.save(path)


def python_xls_rows(sheet, r0, r1, c0, c1):
    isnum = _excel.isnum
    titles = True
    for j in range(c0, c1 + 1):
        cell = sheet.cell(r0, j)
        if titles:
            titles = not isnum(cell.value)
    for r in range(r0 + (1 if titles else 0), r1 + 1):
        row = []
        for j in range(c0, c1 + 1):
            row.append(sheet.cell(r, j).value)
        yield row


def python_block(ws):
    nrows, ncols = ws.max_row, ws.max_column
    first = None
    for r in range(nrows):
        for c in range(ncols):
            if ws.cell(row=r + 1, column=c + 1).value is not None:
                first = (r, c)
                break
        if first:
            break
    if first is None:
        return ""
    r0, c0 = first
    r1 = nrows - 1
    for r in range(r0, nrows):
        if ws.cell(row=r + 1, column=c0 + 1).value is None:
            r1 = r - 1
            break
    c1 = ncols - 1
    for c in range(c0, ncols):
        if ws.cell(row=r1 + 1, column=c + 1).value is None:
            c1 = c - 1
            break
    return (repr(ws), "%s:%s" % (_excel.get_cell_str(r0, c0, True), _excel.get_cell_str(r1, c1, True)))


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def paired(repeats, module, python):
    """The two in turn, `repeats` times: the best time of each, and the median of the
    ratios pair by pair, which holds when the machine's speed drifts during the run."""
    module(), python()  # warm-up
    ours, theirs = [], []
    for _ in range(repeats):
        ours.append(timed(module))
        theirs.append(timed(python))
    ratios = sorted(a / b for a, b in zip(ours, theirs))
    return min(ours), min(theirs), ratios[len(ratios) // 2]


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.xlsx")
        make_workbook(path)
        source = _excel.Excel(path, load=True)
        ws = source.worksheets[0]
        reference = "Data!$A$1:$J$%d" % ROWS

        module_rows = list(source.iterData(reference))
        baseline_rows = list(python_rows(ws, 0, ROWS - 1, 0, COLS - 1))
        assert module_rows == baseline_rows and len(module_rows) == ROWS - 1
        t_module, t_python, ratio = paired(repeats, lambda: sum(1 for _ in source.iterData(reference)),
                                           lambda: sum(1 for _ in python_rows(ws, 0, ROWS - 1, 0, COLS - 1)))
        print("iterData 20000x10: %.3f s vs %.3f s" % (t_module, t_python))
        print("iterData: %.3f" % ratio)

        assert source.get_data_ranges() == [python_block(ws)]
        t_module = best_of(repeats, source.get_data_ranges)
        t_python = best_of(repeats, lambda: [python_block(ws)])
        print("get_data_ranges 20000x10: %.5f s vs %.5f s" % (t_module, t_python))
        print("get_data_ranges: %.3f" % (t_module / t_python))

        xls_path = os.path.join(folder, "bench.xls")
        make_xls(xls_path)
        xsource = _excel.ExcelXP(xls_path, load=True)
        sheet = xsource.worksheets[0]
        assert list(xsource.iterData(reference)) == list(python_xls_rows(sheet, 0, ROWS - 1, 0, COLS - 1))
        t_module, t_python, ratio = paired(repeats, lambda: sum(1 for _ in xsource.iterData(reference)),
                                           lambda: sum(1 for _ in python_xls_rows(sheet, 0, ROWS - 1, 0, COLS - 1)))
        print("iterData xls 20000x10: %.3f s vs %.3f s" % (t_module, t_python))
        print("iterData xls: %.3f" % ratio)


if __name__ == "__main__":
    main()
