"""The queries and the confirm command, on the process's bus or a client's."""

from __future__ import annotations

import ctypes

from . import _native
from .errors import ZeroConfigError, encoded, error_of
from .node import QueryOutcome, QueryResult, node_of, outcome_of

library = _native.library

# Each query's C function on the process's bus and on a client's.
_QUERIES = {
    "query": (library.zc_query, library.zc_client_query),
    "local": (library.zc_query_local, library.zc_client_query_local),
    "remote": (library.zc_query_remote, library.zc_client_query_remote),
}


def new_node_list() -> int:
    nodes = library.zc_node_list_new()
    if not nodes:
        raise ZeroConfigError("out of memory", _native.OUT_OF_MEMORY)
    return nodes


def run_query(kind: str, client: int | None, service_type: str) -> QueryResult:
    """Runs the query `kind` ("query", "local" or "remote") for
    `service_type` on `client`'s bus, the process's when None."""
    process_query, client_query = _QUERIES[kind]
    type_text = encoded(service_type, "the service type")
    nodes = new_node_list()
    try:
        error = _native.Error()
        if client is None:
            count = process_query(type_text, nodes, ctypes.byref(error))
        else:
            count = client_query(client, type_text, nodes, ctypes.byref(error))
        if count < 0:
            raise error_of(error)
        record = _native.Node()
        found = []
        index = 0
        while library.zc_node_list_get(nodes, index, ctypes.byref(record)):
            found.append(node_of(record))
            index += 1
        outcome = outcome_of(error.status) or QueryOutcome.BusFailed
        answered = outcome is QueryOutcome.Answered
        reason = "" if answered else error.message.decode("utf-8", "replace")
        return QueryResult(found, outcome, reason)
    finally:
        library.zc_node_list_free(nodes)


def query(service_type: str) -> QueryResult:
    """The nodes of `service_type` (UTF-8; it travels in Windows-1252, a
    character that code page lacks as '?'), on the bus ORVA_BUS_URL names
    (nats://127.0.0.1:53053 unless set), waiting at most the library's
    time-out (5 s).

    Returns a QueryResult, a list of ServiceNode: empty when no answer came,
    its `outcome` telling why (NoBus, NoService, TimedOut, ... or
    AnswerTooLarge when the service refused an answer larger than one bus
    message) and `reason` saying what; after an answer, even one without
    nodes, `outcome` is QueryOutcome.Answered. Raises InvalidAnswerError for
    an answer that is not valid JSON, AnswerTooLongError for one too long to
    take, InvalidArgumentError for a service type holding a NUL character.
    Any number of threads may query at once; all share one bus connection.
    """
    return run_query("query", None, service_type)


def query_local(service_type: str) -> QueryResult:
    """query(), keeping only the nodes the service marks local (IsLocal)."""
    return run_query("local", None, service_type)


def query_remote(service_type: str) -> QueryResult:
    """query(), keeping only the nodes the service does not mark local."""
    return run_query("remote", None, service_type)


def confirm() -> None:
    """Sends the service the confirm command, which has no answer; whether it
    arrived is not reported. Raises ZeroConfigError only when the library
    failed inside (memory ran out) before it could send."""
    check_confirmed(library.zc_confirm())


def check_confirmed(sent: bool) -> None:
    """Raises the failure of a confirm command that the library could not send."""
    if not sent:
        raise ZeroConfigError("the confirm command could not be sent", _native.OUT_OF_MEMORY)
