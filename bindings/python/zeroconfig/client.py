"""A client of one bus, configured by its options alone."""

from __future__ import annotations

import ctypes
import weakref
from typing import Callable, ContextManager

from . import _native
from .administration import WithdrawalVerdict, list_types, request_withdrawal
from .announcement import Announcement
from .errors import encoded, error_of
from .handle import Handle
from .node import QueryResult, ServiceNode
from .query import check_confirmed, run_query
from .timeout import milliseconds_of
from .watch import Watch, WatchEvent

library = _native.library

class Client:
    """A client of the ZeroConfig service on one bus (the C zc_client).

    It reads no environment variable for what its options set, so clients of
    several buses live side by side. `urls`: a NATS URL or a comma-separated
    list, as ORVA_BUS_URL takes (None: ORVA_BUS_URL when the client is made,
    else nats://127.0.0.1:53053). `timeout`: of every call, in seconds (None:
    the library's, 5 s; below 0, every call times out at once). `name`: the
    connection's name in the bus server's monitoring, which must hold no
    secret. `inbox_prefix`: as ORVA_BUS_INBOX_PREFIX takes (None: that
    variable when the client is made, else "_INBOX").

    Its queries, confirm, types, withdraw, watches and announcements keep
    the contracts of the module's functions, on its bus and under its
    time-out. It connects on its first call; the watches and announcements
    made through it keep that connection, so they may outlive the client. Any number of threads may use
    it; close() (or leaving a `with` block, or the collection of the object)
    waits for the calls running and frees it, after which its calls raise
    ZeroConfigError.
    """

    def __init__(
        self,
        urls: str | None = None,
        timeout: float | None = None,
        name: str | None = None,
        inbox_prefix: str | None = None,
    ) -> None:
        options = _native.ClientOptions(
            encoded(urls, "urls") if urls else None,
            milliseconds_of(timeout),
            encoded(name, "name") if name else None,
            encoded(inbox_prefix, "inbox_prefix") if inbox_prefix else None,
        )
        error = _native.Error()
        pointer = library.zc_client_new(ctypes.byref(options), ctypes.byref(error))
        if not pointer:
            raise error_of(error)
        self._handle = Handle(pointer, library.zc_client_free, "client")
        self._finalizer = weakref.finalize(self, self._handle.close)

    def held(self) -> ContextManager[int]:
        """The C client, kept while the block runs (for the module's own use)."""
        return self._handle.held()

    def query(self, service_type: str) -> QueryResult:
        """zeroconfig.query on this client's bus."""
        with self._handle.held() as client:
            return run_query("query", client, service_type)

    def query_local(self, service_type: str) -> QueryResult:
        """zeroconfig.query_local on this client's bus."""
        with self._handle.held() as client:
            return run_query("local", client, service_type)

    def query_remote(self, service_type: str) -> QueryResult:
        """zeroconfig.query_remote on this client's bus."""
        with self._handle.held() as client:
            return run_query("remote", client, service_type)

    def confirm(self) -> None:
        """zeroconfig.confirm on this client's bus."""
        with self._handle.held() as client:
            check_confirmed(library.zc_client_confirm(client))

    def types(self) -> QueryResult:
        """zeroconfig.types on this client's bus."""
        with self._handle.held() as client:
            return list_types(client)

    def withdraw(self, service_type: str, service_name: str) -> WithdrawalVerdict:
        """zeroconfig.withdraw on this client's bus."""
        with self._handle.held() as client:
            return request_withdrawal(client, service_type, service_name)

    def announce(self, node: ServiceNode, ttl: int = 10) -> Announcement:
        """An Announcement of `node` on this client's bus."""
        return Announcement(node, ttl, client=self)

    def watch(
        self, service_type: str, handler: Callable[[WatchEvent, ServiceNode], None] | None = None
    ) -> Watch:
        """A Watch of `service_type` on this client's bus."""
        return Watch(service_type, handler, client=self)

    def close(self) -> None:
        """Frees the client once its running calls return; its watches and
        announcements go on."""
        self._finalizer()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()
