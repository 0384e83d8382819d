"""zeroconfig: the client of the ZeroConfig service of the service bus, over
libzeroconfig's C interface (libzeroconfig.so.0).

    import zeroconfig
    for node in zeroconfig.query(zeroconfig.ServiceTypeID.Kelvo):
        print(node.DisplayText, node.IPAddress, node.TCPPort)

The module's functions reach the bus ORVA_BUS_URL names (one NATS URL or a
comma-separated list; nats://127.0.0.1:53053 unless set), read at each
call, and share one connection; a Client reaches a bus of its own. Every
exchange waits at most the library's time-out (5 s). Text is str both ways.
Failures raise ZeroConfigError or one of its kinds; an exchange that got no
answer raises nothing but tells its QueryOutcome.
"""

from .administration import ServiceTypeCount, WithdrawalVerdict, types, withdraw
from .announcement import Announcement, AnnouncementState
from .client import Client
from .errors import AnswerTooLongError, InvalidAnswerError, InvalidArgumentError, ZeroConfigError
from .node import QueryOutcome, QueryResult, ServiceNode
from .query import confirm, query, query_local, query_remote
from .service_type_id import ServiceTypeID
from .watch import Watch, WatchEvent

__version__ = "0.1.0"

__all__ = [
    "Announcement",
    "AnnouncementState",
    "AnswerTooLongError",
    "Client",
    "InvalidAnswerError",
    "InvalidArgumentError",
    "QueryOutcome",
    "QueryResult",
    "ServiceNode",
    "ServiceTypeCount",
    "ServiceTypeID",
    "Watch",
    "WatchEvent",
    "WithdrawalVerdict",
    "ZeroConfigError",
    "confirm",
    "query",
    "query_local",
    "query_remote",
    "types",
    "withdraw",
]
