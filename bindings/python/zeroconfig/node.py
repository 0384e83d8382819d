"""A service node, how a query ended, and a query's answer."""

from __future__ import annotations

import enum
from dataclasses import dataclass

from . import _native
from .errors import InvalidArgumentError, decoded, encoded


class QueryOutcome(enum.Enum):
    """How an exchange with the service ended, in the order of the C++
    QueryOutcome."""

    Answered = 0  # the service answered (its answer may list no nodes)
    NoBus = 1  # no bus could be reached
    NoService = 2  # the bus knows no ZeroConfig service
    TimedOut = 3  # no answer within the time-out
    BusFailed = 4  # the bus failed otherwise (TLS, a lost connection)
    InvalidEndpoint = 5  # not a usable bus URL list, or an inbox prefix the service does not answer
    NotPermitted = 6  # the bus's permissions refused the request or its inbox
    NotAuthorized = 7  # the bus refused the login
    AnswerTooLarge = 8  # the service refused an answer larger than one bus message


# The C interface's statuses of an exchange that got no answer.
_OUTCOME_OF_STATUS = {
    _native.OK: QueryOutcome.Answered,
    6: QueryOutcome.NoBus,
    7: QueryOutcome.NoService,
    8: QueryOutcome.TimedOut,
    9: QueryOutcome.BusFailed,
    10: QueryOutcome.InvalidEndpoint,
    11: QueryOutcome.NotPermitted,
    12: QueryOutcome.NotAuthorized,
    13: QueryOutcome.AnswerTooLarge,
}


def outcome_of(status: int) -> QueryOutcome | None:
    """The outcome a zc_status tells, or None for a failure."""
    return _OUTCOME_OF_STATUS.get(status)


@dataclass
class ServiceNode:
    """One node of a service type, with the fields of the C++ ServiceNode.

    For announcing, ServiceType and ServiceName name the node; DisplayText,
    HostName, IPAddress and TCPPort go as they are; JSON, when not empty, must
    be JSON text; IsLocal and IsOnline are the service's to set. Text holds no
    NUL character.
    """

    ServiceName: str = ""
    ServiceType: str = ""
    DisplayText: str = ""
    HostName: str = ""
    IPAddress: str = ""
    IsLocal: bool = False
    IsOnline: bool = False
    TCPPort: int = 0
    JSON: str = ""


class QueryResult(list):
    """The nodes a query found (a list of ServiceNode), with `outcome`, how
    the exchange ended, and `reason`, what the library said of an exchange
    that got no answer (empty after an answer)."""

    def __init__(self, nodes: list[ServiceNode], outcome: QueryOutcome, reason: str) -> None:
        super().__init__(nodes)
        self.outcome = outcome
        self.reason = reason


def node_of(record: _native.Node) -> ServiceNode:
    """A ServiceNode copied from a C record."""
    return ServiceNode(
        ServiceName=decoded(record.ServiceName),
        ServiceType=decoded(record.ServiceType),
        DisplayText=decoded(record.DisplayText),
        HostName=decoded(record.HostName),
        IPAddress=decoded(record.IPAddress),
        IsLocal=bool(record.IsLocal),
        IsOnline=bool(record.IsOnline),
        TCPPort=int(record.TCPPort),
        JSON=decoded(record.JSON),
    )


def record_of(node: ServiceNode) -> _native.Node:
    """The C record of `node`; it holds its texts as long as it lives."""
    if not -(2**31) <= node.TCPPort < 2**31:
        raise InvalidArgumentError(f"TCPPort {node.TCPPort} is outside a 32-bit integer")
    return _native.Node(
        encoded(node.ServiceName, "ServiceName"),
        encoded(node.ServiceType, "ServiceType"),
        encoded(node.DisplayText, "DisplayText"),
        encoded(node.HostName, "HostName"),
        encoded(node.IPAddress, "IPAddress"),
        bool(node.IsLocal),
        bool(node.IsOnline),
        node.TCPPort,
        encoded(node.JSON, "JSON"),
    )
