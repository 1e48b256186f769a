import subprocess
import sys


def test_modules_import_in_a_fresh_interpreter():
    code = (
        "import corvane.velder.datareader._excel as e\n"
        "import corvane.trainkit.reportbook as r\n"
        "import trainkit.reportbook as r2\n"
        "assert r is r2\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
