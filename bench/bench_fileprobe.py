"""fileprobe against plain Python doing the same work: prints `name: ratio` lines, the
ratio being the module's time over the Python time (below 1 means faster)."""
import os
import tempfile
import timeit

import magic

import corvane.velder.datareader.fileprobe as fp


def py_getfiletype(filename):
    ftype = magic.from_file(filename, True)
    lst = ftype.split("/")
    if ftype in ("text/plain", "text/csv"):
        with open(filename, "r") as f:
            l1 = f.readline()
            l2 = f.readline()
        for sep, name in ((";", "csv"), ("\t", "txt")):
            lt1, lt2 = l1.split(sep), l2.split(sep)
            if len(lt1) > 1 and len(lt1) == len(lt2):
                return name
    if lst[0] == "application":
        ltx = lst[1].split(".")
        if ltx[0] == "vnd":
            return {"ms-excel": "xls", "openxmlformats-officedocument": "xlsx"}.get(
                ltx[1], "unknown spreadsheet")
        return "unknown application"
    return "unknown"


def py_inspect_text(filename, ftype, forceTitles=False):
    titles = []
    linenb = 0
    titleFirst = forceTitles
    sep = "\t" if ftype == "txt" else ";"
    with open(filename, "r") as f:
        for line in f:
            if linenb == 0:
                row = [x.strip() for x in line.split(sep)]
                if not titleFirst:
                    for field in row:
                        try:
                            float(field)
                        except Exception:
                            titleFirst = True
                            break
                if titleFirst:
                    titles = row
            linenb += 1
    if titleFirst:
        linenb -= 1
    return (ftype, linenb, titleFirst, titles)


def ratio(name, ours, theirs, number):
    t_ours = min(timeit.repeat(ours, number=number, repeat=5))
    t_theirs = min(timeit.repeat(theirs, number=number, repeat=5))
    print("%s: %.2f" % (name, t_ours / t_theirs))


def main():
    folder = tempfile.mkdtemp()
    small = os.path.join(folder, "small.csv")
    big = os.path.join(folder, "big.csv")
    with open(small, "w") as f:
        f.write("a;b;c\n" + "1;2;3\n" * 20)
    with open(big, "w") as f:
        f.write("a;b;c\n" + "".join("%d;%d.5;%d\n" % (i, i, i * 3) for i in range(500000)))
    assert fp.inspectFile(big, "csv") == py_inspect_text(big, "csv")
    assert fp.getfiletype(small) == py_getfiletype(small)
    ratio("getfiletype_small_csv", lambda: fp.getfiletype(small), lambda: py_getfiletype(small), 200)
    ratio("inspectFile_small_csv", lambda: fp.inspectFile(small, "csv"),
          lambda: py_inspect_text(small, "csv"), 2000)
    ratio("inspectFile_big_csv", lambda: fp.inspectFile(big, "csv"),
          lambda: py_inspect_text(big, "csv"), 3)


if __name__ == "__main__":
    main()
