"""Small helpers of the training package that the extension modules import."""
import numbers
import os


def isnum(value):
    """True when ``value`` is a number (bools are not): ``isnum(2.5)`` -> True."""
    return isinstance(value, numbers.Number) and not isinstance(value, bool)


def floatEx(text, comma=False):
    """The number written in ``text``; with ``comma`` a decimal comma is accepted too.

    ``floatEx(" 1,5 ", True)`` -> 1.5. Raises ValueError when the text holds no number.
    """
    text = str(text).strip()
    try:
        return float(text)
    except ValueError:
        if comma and text.count(",") == 1 and "." not in text:
            return float(text.replace(",", "."))
        raise


def callerstr(caller):
    """The text that names a caller: its ``__name__`` when it has one, else ``str()``."""
    if isinstance(caller, str):
        return caller
    return getattr(caller, "__name__", str(caller))


def hasOneOf(values, candidates):
    """True when ``values`` holds one of ``candidates``: ``hasOneOf(["a"], ["a", "b"])``."""
    if not values:
        return False
    return any(candidate in values for candidate in candidates)


def callerView(path, caller, externpath):
    """How a result path is shown to the caller: under ``externpath`` when one is given."""
    if externpath:
        return os.path.join(str(externpath), os.path.basename(path))
    return path
