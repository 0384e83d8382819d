"""Announcing a node to the service's live registry while an object lives."""

from __future__ import annotations

import ctypes
import enum
import weakref
from typing import TYPE_CHECKING

from . import _native
from .errors import InvalidArgumentError, error_of
from .handle import Handle
from .node import ServiceNode, record_of
from .timeout import milliseconds_of

if TYPE_CHECKING:
    from .client import Client

library = _native.library


class AnnouncementState(enum.Enum):
    """Where an announcement stands, in the order of the C++ State."""

    Pending = 0  # the first announcement has not been answered yet
    Announced = 1  # the service took the last announcement
    Refused = 2  # the service refused it; reason tells why, nothing is retried
    Retrying = 3  # no bus, no service or no answer; reason tells which
    Withdrawn = 4  # withdrawn, or inherited by a forked child: announces nothing


class Announcement:
    """Announces a copy of `node` with a TTL of `ttl` seconds until
    withdraw() (or the end of a `with` block, the collection of the object,
    or the end of the interpreter): the node
    is listed, and online, in the answers to queries for its type while the
    announcement is renewed. It goes on the bus ORVA_BUS_URL names, or on
    `client`'s, under its time-out, both read now, and returns at once; the
    library renews it every third of the TTL and retries after no bus, no
    service or no answer.

    A TCPPort outside 0 to 65535, and a node whose announcement would exceed
    the 8192 bytes the service takes, are refused before anything is sent;
    the service refuses what it cannot take (an empty type or name, broken
    JSON, a TTL outside 1 to 3600 s, a name another announcer keeps online,
    ...). Refused is then the state and reason says why; nothing raises.
    InvalidArgumentError for a text holding a NUL character or a number
    outside 32 bits, ZeroConfigError when the announcement cannot start.
    Its methods may be called from any thread.
    """

    def __init__(self, node: ServiceNode, ttl: int = 10, *, client: Client | None = None) -> None:
        if not isinstance(ttl, int) or not -(2**31) <= ttl < 2**31:
            raise InvalidArgumentError(f"a TTL of {ttl!r} is not a 32-bit number of seconds")
        record = record_of(node)
        error = _native.Error()
        if client is None:
            pointer = library.zc_announce(ctypes.byref(record), ttl, ctypes.byref(error))
        else:
            with client.held() as held:
                pointer = library.zc_client_announce(
                    held, ctypes.byref(record), ttl, ctypes.byref(error)
                )
        if not pointer:
            raise error_of(error)
        self._handle = Handle(pointer, library.zc_announcement_withdraw, "announcement")
        self._finalizer = weakref.finalize(self, self._handle.close)

    def _state(self, wait_ms: int) -> tuple[AnnouncementState, str]:
        if self._handle.closed:
            return AnnouncementState.Withdrawn, ""
        error = _native.Error()
        with self._handle.held() as announcement:
            state = library.zc_announcement_state_of(announcement, wait_ms, ctypes.byref(error))
        return AnnouncementState(state), error.message.decode("utf-8", "replace")

    @property
    def state(self) -> AnnouncementState:
        """Where the announcement stands now; Withdrawn after withdraw()."""
        return self._state(0)[0]

    @property
    def reason(self) -> str:
        """Why the announcement was refused or is being retried; empty otherwise."""
        return self._state(0)[1]

    def wait_for_answer(self, timeout: float) -> AnnouncementState:
        """Waits until the first announcement has been answered (or has
        failed), at most `timeout` seconds, and returns the state then."""
        return self._state(max(milliseconds_of(timeout), 0))[0]

    def withdraw(self) -> None:
        """Stops renewing and withdraws the node: returns once the withdrawal
        is written to the bus (at most the bus time-out, twice when a renewal
        is under way), without waiting for the service's answer. A second
        call does nothing."""
        self._finalizer()

    def __enter__(self) -> Announcement:
        return self

    def __exit__(self, *exception: object) -> None:
        self.withdraw()
