"""Time-outs in seconds, as the C interface's milliseconds."""

from __future__ import annotations

from .errors import InvalidArgumentError

_INT32 = range(-(2**31), 2**31)


def milliseconds_of(seconds: float | None) -> int:
    """A time-out in seconds as the C interface's milliseconds: 0 for None (the
    library's time-out), never 0 for one that is not."""
    if seconds is None:
        return 0
    milliseconds = round(seconds * 1000)
    if milliseconds == 0 and seconds != 0:
        milliseconds = 1 if seconds > 0 else -1
    if milliseconds not in _INT32:
        raise InvalidArgumentError(f"a time-out of {seconds} s is too long")
    return milliseconds
