"""Developer self-tests of the package's extension modules.

An extension module cannot be run with ``python -m``, so each module keeps its self-test
as a function and this launcher runs it: ``python3 -m corvane.selftest`` (or the
``corvane-selftest`` command) prints on standard output exactly the lines that running
the module as the main program would print, in the same order.
"""


def main():
    from corvane.velder.datareader import _excel

    _excel._selftest()

    from corvane.velder.datareader import fileprobe

    fileprobe._selftest()


if __name__ == "__main__":
    main()
