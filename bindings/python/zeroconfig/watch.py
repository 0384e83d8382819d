"""Following a service type: its nodes, then each change, as events."""

from __future__ import annotations

import ctypes
import enum
import queue
import weakref
from typing import TYPE_CHECKING, Callable, Iterator

from . import _native
from .errors import encoded, error_of
from .handle import Handle
from .node import QueryOutcome, ServiceNode, node_of, outcome_of

if TYPE_CHECKING:
    from .client import Client

library = _native.library


class WatchEvent(enum.Enum):
    """What a watch reports, in the order of the C++ WatchEvent."""

    Present = 0  # a node known when the watch (first) synced
    InSync = 1  # every node reported; changes follow
    Added = 2  # a node new to the type
    Changed = 3  # a node whose fields changed
    Online = 4  # a node renewed after it went offline
    Offline = 5  # a node whose TTL passed without renewal
    Removed = 6  # a node withdrawn, expired or gone from the nodes file
    LostSync = 7  # the watch lost the service, or the service refused its sync; it syncs again
    Refused = 8  # the bus refused the watch; it follows nothing more


Handler = Callable[[WatchEvent, ServiceNode], None]

# What ends the iteration of a watch's events.
_END = None


class Watch:
    """Follows `service_type` (UTF-8) on the bus ORVA_BUS_URL names, or on
    `client`'s, from now until stop() (or the end of a `with` block, the
    collection of the object, or the end of the interpreter), and returns at
    once.

    With a `handler`, it is called for each event with the event and the
    node (for InSync, LostSync and Refused a node of empty texts), on one
    thread of the library that runs the handlers of every watch, one call at
    a time; what it raises goes to sys.unraisablehook. Without one, the
    events queue up for iterating the watch, which yields (event, node)
    pairs as they come, blocking between them, and ends once the watch is
    stopped or after Refused. InvalidArgumentError for a service type
    holding a NUL character; ZeroConfigError when the watch cannot start.
    """

    def __init__(
        self, service_type: str, handler: Handler | None = None, *, client: Client | None = None
    ) -> None:
        type_text = encoded(service_type, "the service type")
        events: queue.SimpleQueue | None = queue.SimpleQueue() if handler is None else None
        deliver = handler if handler is not None else lambda event, node: events.put((event, node))

        def on_event(context: object, event: int, record: ctypes._Pointer) -> None:
            told = WatchEvent(event)
            deliver(told, node_of(record.contents))
            if told is WatchEvent.Refused and events is not None:
                events.put(_END)

        callback = _native.WatchHandler(on_event)
        error = _native.Error()
        if client is None:
            pointer = library.zc_watch_start(type_text, callback, None, ctypes.byref(error))
        else:
            with client.held() as held:
                pointer = library.zc_client_watch_start(
                    held, type_text, callback, None, ctypes.byref(error)
                )
        if not pointer:
            raise error_of(error)
        self._events = events
        self._handle = Handle(pointer, library.zc_watch_stop, "watch", keep=callback)
        self._finalizer = weakref.finalize(self, _stop, self._handle, events)

    def _refusal(self) -> tuple[QueryOutcome, str]:
        error = _native.Error()
        with self._handle.held() as watch:
            status = library.zc_watch_refusal(watch, ctypes.byref(error))
        outcome = outcome_of(status)
        if outcome is None:
            raise error_of(error)
        return outcome, error.message.decode("utf-8", "replace")

    @property
    def refusal(self) -> QueryOutcome:
        """What keeps the watch from following, as its last InSync, LostSync or
        Refused told: NotPermitted or NotAuthorized for good once it reported
        Refused; AnswerTooLarge from a LostSync of a sync the service refused
        (the type's nodes more than one bus message holds) until the next
        InSync; Answered otherwise. Raises ZeroConfigError once stopped."""
        return self._refusal()[0]

    @property
    def reason(self) -> str:
        """What was refused, for a refusal other than Answered; empty otherwise."""
        return self._refusal()[1]

    def stop(self) -> None:
        """Stops the watch: returns once no call of its handler runs or will
        run (at once from inside its own handler). A second call does
        nothing."""
        self._finalizer()

    def __iter__(self) -> Iterator[tuple[WatchEvent, ServiceNode]]:
        if self._events is None:
            raise TypeError("a watch with a handler hands its events to the handler")
        while True:
            event = self._events.get()
            if event is _END:
                self._events.put(_END)  # for every later iteration too
                return
            yield event

    def __enter__(self) -> Watch:
        return self

    def __exit__(self, *exception: object) -> None:
        self.stop()


def _stop(handle: Handle, events: queue.SimpleQueue | None) -> None:
    handle.close()
    if events is not None:
        events.put(_END)
