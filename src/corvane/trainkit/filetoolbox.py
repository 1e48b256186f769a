"""File naming helpers of the training package."""
import os


def _first_free(stem, ext, indextemplate):
    index = 1
    while True:
        candidate = "%s%s%s" % (stem, indextemplate % index, ext)
        if not os.path.exists(candidate):
            return candidate
        index += 1


def decorfile(path, options, ext, indextemplate="(%d)"):
    """``path + ext``, or its first free indexed form when that file exists.

    ``decorfile("/out/run", opts, ".xlsm", indextemplate="(%s)")`` -> "/out/run(1).xlsm"
    when "/out/run.xlsm" is taken.
    """
    name = "%s%s" % (path, ext)
    if not os.path.exists(name):
        return name
    return _first_free(path, ext, indextemplate)


def IndexFilename(name):
    """``name``, or its first free form with "(n)" before the extension."""
    if not os.path.exists(name):
        return name
    stem, ext = os.path.splitext(name)
    return _first_free(stem, ext, "(%d)")
