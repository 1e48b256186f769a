#!/bin/sh
# Rebuilds the workbooks that another spreadsheet program wrote from lo_book.fods
# (LibreOffice, headless). Sheets: "Data" (titles over numbers, a formula column),
# "My Sheet" (titles and dates starting at C3), "O'Brien" (a merged title cell),
# "Empty"; defined names: global "glob", "locsp" local to "My Sheet", "locap" local
# to "O'Brien"; an autofilter on "Data" (a hidden filter name). xlwt cannot write
# defined names, hence the committed files.
set -e
cd "$(dirname "$0")"
out=$(mktemp -d)
soffice --headless --convert-to xlsx --outdir "$out" lo_book.fods
soffice --headless --convert-to 'xls:MS Excel 97' --outdir "$out" lo_book.fods
# first sheet only: ";"-separated and tab-separated text
soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):59,34,76' --outdir "$out" lo_book.fods
soffice --headless --convert-to 'txt:Text - txt - csv (StarCalc):9,34,76' --outdir "$out" lo_book.fods
cp "$out"/lo_book.xlsx "$out"/lo_book.xls "$out"/lo_book.csv "$out"/lo_book.txt .
rm -r "$out"
