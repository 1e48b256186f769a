"""What the test run keeps to on any machine: its outcome depends on what the modules do,
never on how fast the machine is (CI may run on 2 cores, sanitized or under the gc
stress). Speed is measured in bench/."""
import pathlib
import re

TESTS = pathlib.Path(__file__).parent

# the clocks a test could bound a call's duration with
CLOCKS = re.compile(r"\b(perf_counter|monotonic|process_time|thread_time|timeit|time\.time|time_ns)\b"
                    r"|\bfrom time import\b")


def test_no_test_reads_a_clock():
    readers = ["%s:%d: %s" % (path.relative_to(TESTS), number, line.strip())
               for path in sorted(TESTS.rglob("*.py")) if path != pathlib.Path(__file__)
               for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
               if CLOCKS.search(line)]
    assert readers == []
