#!/usr/bin/env python3
"""Writes the small sample files that the fileprobe self-test inspects.

One file of each kind: ";"-separated csv, tab-separated txt, xls (xlwt), xlsx (openpyxl),
xlsm (an xlsx saved as a macro-enabled workbook without macros) and ods (written by hand:
a zip with the OpenDocument mimetype entry first). Run from anywhere:

    python3 scripts/make_fileprobe_samples.py
"""
import io
import os
import zipfile
from xml.sax.saxutils import escape

import openpyxl
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "corvane", "velder", "datareader", "samples")
STEM = "probe_sample"
STAMP = (2024, 1, 1, 0, 0, 0)  # fixed zip entry times, so rebuilt files only differ in content

TITLES = ["temperature", "pressure", "yield"]
ROWS = [
    [20.5, 1.01, 0.83],
    [21.0, 1.02, 0.85],
    [22.5, 0.99, 0.88],
    [23.0, 1.00, 0.90],
    [24.5, 1.03, 0.91],
]
# A second, smaller table on its own sheet, so the workbooks hold two ranges.
EXTRA_TITLES = ["run", "score"]
EXTRA_ROWS = [[1, 0.42], [2, 0.47], [3, 0.51]]


def path(ext):
    return os.path.join(OUT, "%s.%s" % (STEM, ext))


def write_delimited(ext, sep):
    lines = [sep.join(TITLES)] + [sep.join(repr(v) for v in row) for row in ROWS]
    with open(path(ext), "w", newline="\n", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


def write_xls():
    book = xlwt.Workbook()
    for name, titles, rows in (("data", TITLES, ROWS), ("runs", EXTRA_TITLES, EXTRA_ROWS)):
        sheet = book.add_sheet(name)
        for c, title in enumerate(titles):
            sheet.write(0, c, title)
        for r, row in enumerate(rows, start=1):
            for c, value in enumerate(row):
                sheet.write(r, c, value)
    book.save(path("xls"))


def xlsx_bytes():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "data"
    for row in [TITLES] + ROWS:
        sheet.append(row)
    runs = book.create_sheet("runs")
    for row in [EXTRA_TITLES] + EXTRA_ROWS:
        runs.append(row)
    book.properties.creator = "corvane"
    buffer = io.BytesIO()
    book.save(buffer)
    return buffer.getvalue()


def rezip(data, target, change=None):
    """Copies a zip with fixed entry times, changing entries through `change`."""
    with zipfile.ZipFile(io.BytesIO(data)) as zin, \
            zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            content = zin.read(item.filename)
            if change:
                content = change(item.filename, content)
            zout.writestr(zipfile.ZipInfo(item.filename, STAMP), content, zipfile.ZIP_DEFLATED)


def macro_enabled(name, content):
    if name == "[Content_Types].xml":
        content = content.replace(
            b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
            b"application/vnd.ms-excel.sheet.macroEnabled.main+xml")
    return content


def ods_cell(value):
    if isinstance(value, str):
        return ('<table:table-cell office:value-type="string"><text:p>%s</text:p>'
                '</table:table-cell>' % escape(value))
    return ('<table:table-cell office:value-type="float" office:value="%r"><text:p>%r</text:p>'
            '</table:table-cell>' % (value, value))


def write_ods():
    tables = []
    for name, titles, rows in (("data", TITLES, ROWS), ("runs", EXTRA_TITLES, EXTRA_ROWS)):
        body = "".join("<table:table-row>%s</table:table-row>" % "".join(ods_cell(v) for v in row)
                       for row in [titles] + rows)
        tables.append('<table:table table:name="%s">%s</table:table>' % (name, body))
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<office:document-content'
        ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
        ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
        ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
        '<office:body><office:spreadsheet>%s</office:spreadsheet></office:body>'
        '</office:document-content>\n' % "".join(tables))
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"'
        ' manifest:version="1.2">'
        '<manifest:file-entry manifest:full-path="/" manifest:version="1.2"'
        ' manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
        '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
        '</manifest:manifest>\n')
    with zipfile.ZipFile(path("ods"), "w") as z:
        # The mimetype entry comes first and uncompressed: that is how readers know the kind.
        z.writestr(zipfile.ZipInfo("mimetype", STAMP),
                   "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
        z.writestr(zipfile.ZipInfo("content.xml", STAMP), content, zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("META-INF/manifest.xml", STAMP), manifest, zipfile.ZIP_DEFLATED)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_delimited("csv", ";")
    write_delimited("txt", "\t")
    write_xls()
    data = xlsx_bytes()
    rezip(data, path("xlsx"))
    rezip(data, path("xlsm"), macro_enabled)
    write_ods()
    for ext in ("csv", "txt", "xls", "ods", "xlsx", "xlsm"):
        print(path(ext), os.path.getsize(path(ext)))


if __name__ == "__main__":
    main()
