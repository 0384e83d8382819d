"""The exceptions of the zeroconfig module, and the one place a C failure becomes one."""

from __future__ import annotations

from . import _native


class ZeroConfigError(Exception):
    """A call of the library failed. `status` is the C interface's zc_status
    number; the message says what failed."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class InvalidAnswerError(ZeroConfigError):
    """The service's answer is not valid JSON (or, for the list of types, not
    the list). `offset` is the byte offset of the fault, or -1 when it has
    none."""

    def __init__(self, message: str, status: int, offset: int) -> None:
        super().__init__(message, status)
        self.offset = offset


class AnswerTooLongError(ZeroConfigError):
    """The answer is too long to take: 512 MiB or longer, or a list of more
    than 1,000,000 nodes."""


class InvalidArgumentError(ZeroConfigError, ValueError):
    """An argument the library cannot take: a text holding a NUL character,
    a number outside what the C interface carries."""

    def __init__(self, message: str) -> None:
        super().__init__(message, _native.INVALID_ARGUMENT)


def error_of(error: _native.Error) -> ZeroConfigError:
    """The exception for the failure `error` reports."""
    message = error.message.decode("utf-8", "replace")
    if error.status == _native.INVALID_ANSWER:
        return InvalidAnswerError(message, error.status, error.offset)
    if error.status == _native.ANSWER_TOO_LONG:
        return AnswerTooLongError(message, error.status)
    if error.status == _native.INVALID_ARGUMENT:
        return InvalidArgumentError(message)
    return ZeroConfigError(message, error.status)


def encoded(text: str, what: str) -> bytes:
    """`text` as the UTF-8 the C interface takes; InvalidArgumentError when it
    holds a NUL character, which would cut it short there."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise InvalidArgumentError(f"{what} holds a NUL character")
    return text.encode("utf-8")


def decoded(text: bytes | None) -> str:
    """A text of the C interface as a str ("" for none)."""
    return text.decode("utf-8", "replace") if text is not None else ""
