"""The C interface of libzeroconfig (<zeroconfig/zeroconfig.h>) through ctypes.

The library is loaded by its soname, libzeroconfig.so.0, which the dynamic
loader finds where it finds any library: the installed one, or the one a
LD_LIBRARY_PATH names (a build tree's, for the tests). No path is taken from
anywhere else.
"""

from __future__ import annotations

import ctypes

SONAME = "libzeroconfig.so.0"

try:
    library = ctypes.CDLL(SONAME)
except OSError as missing:
    raise ImportError(
        f"zeroconfig needs {SONAME}, the C interface of libzeroconfig"
        f" (Debian package libzeroconfig0): {missing}"
    ) from missing

ERROR_MESSAGE_SIZE = 256

# zc_status
OK = 0
INVALID_ANSWER = 1
ANSWER_TOO_LONG = 2
OUT_OF_MEMORY = 3
INVALID_ARGUMENT = 4


class Error(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("offset", ctypes.c_int64),
        ("message", ctypes.c_char * ERROR_MESSAGE_SIZE),
    ]


class Node(ctypes.Structure):
    _fields_ = [
        ("ServiceName", ctypes.c_char_p),
        ("ServiceType", ctypes.c_char_p),
        ("DisplayText", ctypes.c_char_p),
        ("HostName", ctypes.c_char_p),
        ("IPAddress", ctypes.c_char_p),
        ("IsLocal", ctypes.c_bool),
        ("IsOnline", ctypes.c_bool),
        ("TCPPort", ctypes.c_int32),
        ("JSON", ctypes.c_char_p),
    ]


class ClientOptions(ctypes.Structure):
    _fields_ = [
        ("urls", ctypes.c_char_p),
        ("timeout_ms", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("inbox_prefix", ctypes.c_char_p),
    ]


class TypeCount(ctypes.Structure):
    _fields_ = [("ServiceType", ctypes.c_char_p), ("NodeCount", ctypes.c_int32)]


class Withdrawal(ctypes.Structure):
    _fields_ = [
        ("Accepted", ctypes.c_bool),
        ("Retry", ctypes.c_bool),
        ("NotFound", ctypes.c_bool),
        ("Reason", ctypes.c_char * ERROR_MESSAGE_SIZE),
    ]


# The opaque handles; each is a pointer the library owns.
NodeList = ctypes.c_void_p
Client = ctypes.c_void_p
Watch = ctypes.c_void_p
Announcement = ctypes.c_void_p
TypeList = ctypes.c_void_p

WatchHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(Node))

ErrorPointer = ctypes.POINTER(Error)
QueryArguments = [ctypes.c_char_p, NodeList, ErrorPointer]


def _declare(name: str, restype: object, argtypes: list) -> None:
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes


for _name, _restype, _argtypes in [
    ("zc_version", ctypes.c_char_p, []),
    ("zc_node_list_new", NodeList, []),
    ("zc_node_list_free", None, [NodeList]),
    ("zc_node_list_count", ctypes.c_size_t, [NodeList]),
    ("zc_node_list_get", ctypes.c_bool, [NodeList, ctypes.c_size_t, ctypes.POINTER(Node)]),
    ("zc_query", ctypes.c_int32, QueryArguments),
    ("zc_query_local", ctypes.c_int32, QueryArguments),
    ("zc_query_remote", ctypes.c_int32, QueryArguments),
    ("zc_confirm", ctypes.c_bool, []),
    ("zc_client_new", Client, [ctypes.POINTER(ClientOptions), ErrorPointer]),
    ("zc_client_free", None, [Client]),
    ("zc_client_query", ctypes.c_int32, [Client] + QueryArguments),
    ("zc_client_query_local", ctypes.c_int32, [Client] + QueryArguments),
    ("zc_client_query_remote", ctypes.c_int32, [Client] + QueryArguments),
    ("zc_client_confirm", ctypes.c_bool, [Client]),
    ("zc_watch_start", Watch, [ctypes.c_char_p, WatchHandler, ctypes.c_void_p, ErrorPointer]),
    ("zc_client_watch_start", Watch,
     [Client, ctypes.c_char_p, WatchHandler, ctypes.c_void_p, ErrorPointer]),
    ("zc_watch_stop", None, [Watch]),
    ("zc_watch_refusal", ctypes.c_int, [Watch, ErrorPointer]),
    ("zc_announce", Announcement, [ctypes.POINTER(Node), ctypes.c_int32, ErrorPointer]),
    ("zc_client_announce", Announcement,
     [Client, ctypes.POINTER(Node), ctypes.c_int32, ErrorPointer]),
    ("zc_announcement_state_of", ctypes.c_int, [Announcement, ctypes.c_int32, ErrorPointer]),
    ("zc_announcement_withdraw", None, [Announcement]),
    ("zc_types", TypeList, [ErrorPointer]),
    ("zc_client_types", TypeList, [Client, ErrorPointer]),
    ("zc_type_list_free", None, [TypeList]),
    ("zc_type_list_get", ctypes.c_bool, [TypeList, ctypes.c_size_t, ctypes.POINTER(TypeCount)]),
    ("zc_withdraw", ctypes.c_int,
     [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(Withdrawal), ErrorPointer]),
    ("zc_client_withdraw", ctypes.c_int,
     [Client, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(Withdrawal), ErrorPointer]),
]:
    _declare(_name, _restype, _argtypes)
