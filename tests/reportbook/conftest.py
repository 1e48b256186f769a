"""Helpers the reportbook tests share: a recording stand-in for the library's objects."""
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
