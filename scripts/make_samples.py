#!/usr/bin/env python3
"""Writes the small xls workbook that the package ships for the `_excel` self-test.

The first sheet holds three column titles in A1:C1 and numbers in A2:C110. Run it from
anywhere; it rewrites src/corvane/velder/datareader/samples/selftest.xls.
"""
import os

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "src", "corvane", "velder", "datareader", "samples", "selftest.xls")


def main():
    book = xlwt.Workbook()
    sheet = book.add_sheet("data")
    for col, title in enumerate(("x", "y", "target")):
        sheet.write(0, col, title)
    for row in range(1, 110):
        sheet.write(row, 0, row)
        sheet.write(row, 1, row * 0.5)
        sheet.write(row, 2, 2 * row + 1)
    book.save(os.path.normpath(TARGET))


if __name__ == "__main__":
    main()
