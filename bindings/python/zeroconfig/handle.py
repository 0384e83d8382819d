"""A pointer the library owns, shared by the threads that call through it."""

from __future__ import annotations

import contextlib
import threading
from typing import Callable, Iterator

from . import _native
from .errors import ZeroConfigError


class Handle:
    """Holds `pointer` until close(), which frees it with `free` once no call
    through it runs; a call after close() raises ZeroConfigError naming
    `what`. `keep` lives as long as the pointer (a callback the library
    calls, say)."""

    def __init__(
        self, pointer: int, free: Callable[[int], None], what: str, keep: object = None
    ) -> None:
        self._pointer: int | None = pointer
        self._free = free
        self._what = what
        self._keep = keep
        self._calls = 0
        self._idle = threading.Condition()

    @contextlib.contextmanager
    def held(self) -> Iterator[int]:
        """The pointer, kept from being freed while the block runs."""
        with self._idle:
            if self._pointer is None:
                raise ZeroConfigError(f"the {self._what} is closed", _native.INVALID_ARGUMENT)
            self._calls += 1
            pointer = self._pointer
        try:
            yield pointer
        finally:
            with self._idle:
                self._calls -= 1
                if self._calls == 0:
                    self._idle.notify_all()

    @property
    def closed(self) -> bool:
        return self._pointer is None

    def close(self) -> None:
        """Frees the pointer once the calls through it have returned; a second
        close() does nothing."""
        with self._idle:
            pointer, self._pointer = self._pointer, None
            while self._calls:
                self._idle.wait()
        if pointer is not None:
            self._free(pointer)
            self._keep = None
