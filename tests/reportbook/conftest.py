"""Helpers the reportbook tests share: a recording stand-in for the library's objects, and
the XML parts of a written report workbook, ready to compare with stored files."""
import re
import zipfile

import pytest


class Recorder:
    """Stands for a workbook, worksheet, chart or chartsheet: logs every call made on it,
    in order, as (tag, method, args, kwargs) in a log it shares with the recorders it
    hands out. The methods that make a chart, a chartsheet or a format hand out a new
    recorder (so two formats are two objects); any other call returns None."""

    MADE = {"add_chart": "chart", "add_chartsheet": "chartsheet", "add_format": "format"}

    def __init__(self, tag, log):
        self.tag, self.log = tag, log

    def __getattr__(self, method):
        def call(*args, **kwargs):
            self.log.append((self.tag, method, args, kwargs))
            made = self.MADE.get(method)
            return Recorder(made, self.log) if made else None
        return call

    @property
    def calls(self):
        """(tag, method, args) of every call in the shared log."""
        return [(tag, method, args) for tag, method, args, kwargs in self.log]

    def own_calls(self):
        """(method, *args) of each call made on this recorder, for callers that pass no
        keywords: one passed fails the test."""
        mine = [(method, args, kwargs) for tag, method, args, kwargs in self.log if tag == self.tag]
        assert [kwargs for *_, kwargs in mine if kwargs] == []
        return [(method,) + args for method, args, _ in mine]


@pytest.fixture
def recorder():
    """recorder(tag) makes a stand-in; those of one test share one log."""
    log = []
    return lambda tag: Recorder(tag, log)


# The parts of a report workbook whose written XML is compared with stored files. The
# core properties count only beside the custom ones: both are written together from the
# report's properties, and without them the core part holds XlsxWriter's defaults.
COMPARED_PARTS = re.compile(r"xl/charts/chart\d+\.xml|xl/chartsheets/sheet\d+\.xml|docProps/custom\.xml")
PROPERTIES = ("docProps/custom.xml", "docProps/core.xml")


def comparable(xml):
    """A part's XML with the values that change from one save to the next blanked, and
    one element to a line so that a difference reads as a diff of lines."""
    # XlsxWriter stamps the time of saving into the core properties.
    xml = re.sub(r"(<dcterms:(created|modified)\b[^>]*>)[^<]*(</dcterms:\2>)", r"\1\3", xml)
    return xml.replace("><", ">\n<") + "\n"


def written_parts(path):
    """{part name: comparable XML} of the charts, chartsheets and document properties of
    a saved workbook."""
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if COMPARED_PARTS.fullmatch(n)]
        if PROPERTIES[0] in names:
            names.append(PROPERTIES[1])
        return {name: comparable(z.read(name).decode("utf-8")) for name in names}


@pytest.fixture(name="written_parts")
def written_parts_fixture():
    return written_parts
