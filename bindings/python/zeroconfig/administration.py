"""What an operator asks of the service beside the queries: its service types,
and the clean-up of a node its announcer left behind."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _native
from .errors import decoded, encoded, error_of
from .node import QueryOutcome, QueryResult, outcome_of

library = _native.library


@dataclass(frozen=True)
class ServiceTypeCount:
    """One service type the service knows, with the number of its nodes."""

    ServiceType: str
    NodeCount: int


@dataclass(frozen=True)
class WithdrawalVerdict:
    """The service's verdict on a withdrawal, and how the exchange ended."""

    Outcome: QueryOutcome
    Accepted: bool  # only ever true with Outcome Answered
    Retry: bool  # refused for the moment only: the same request may succeed later
    NotFound: bool  # accepted, but the service held no such announced node
    Reason: str  # why the service refused it; empty otherwise


def list_types(client: int | None) -> QueryResult:
    """The service types on `client`'s bus, the process's when None."""
    error = _native.Error()
    if client is None:
        listed = library.zc_types(ctypes.byref(error))
    else:
        listed = library.zc_client_types(client, ctypes.byref(error))
    if not listed:
        outcome = outcome_of(error.status)
        if outcome is None:
            raise error_of(error)
        return QueryResult([], outcome, error.message.decode("utf-8", "replace"))
    try:
        entry = _native.TypeCount()
        found = []
        index = 0
        while library.zc_type_list_get(listed, index, ctypes.byref(entry)):
            found.append(ServiceTypeCount(decoded(entry.ServiceType), int(entry.NodeCount)))
            index += 1
        return QueryResult(found, QueryOutcome.Answered, "")
    finally:
        library.zc_type_list_free(listed)


def request_withdrawal(
    client: int | None, service_type: str, service_name: str
) -> WithdrawalVerdict:
    """The withdrawal on `client`'s bus, the process's when None."""
    verdict = _native.Withdrawal()
    error = _native.Error()
    arguments = (
        encoded(service_type, "the service type"),
        encoded(service_name, "the service name"),
        ctypes.byref(verdict),
        ctypes.byref(error),
    )
    if client is None:
        status = library.zc_withdraw(*arguments)
    else:
        status = library.zc_client_withdraw(client, *arguments)
    outcome = outcome_of(status)
    if outcome is None:
        raise error_of(error)
    return WithdrawalVerdict(
        outcome,
        bool(verdict.Accepted),
        bool(verdict.Retry),
        bool(verdict.NotFound),
        decoded(verdict.Reason),
    )


def types() -> QueryResult:
    """The service types of the service's nodes file and of its registry of
    announced nodes, each a ServiceTypeCount, in the order of their names, on
    the bus ORVA_BUS_URL names. Empty when no answer came, `outcome` and
    `reason` telling why (a service of an older kind shows as NoService or
    TimedOut). Raises InvalidAnswerError for an answer that cannot be read."""
    return list_types(None)


def withdraw(service_type: str, service_name: str) -> WithdrawalVerdict:
    """Asks the service to remove the announced node `service_name` of
    `service_type`, as one who did not announce it, on the bus ORVA_BUS_URL
    names: the service takes it only for a node that is offline (its TTL
    passed without renewal), refusing an online node's withdrawal, which
    stays with its announcer, and a node of its nodes file. Without an
    answer the verdict's Outcome tells why and the rest is false and empty."""
    return request_withdrawal(None, service_type, service_name)
