"""corvane: spreadsheet input/output layer (_excel, reportbook, fileprobe)."""
