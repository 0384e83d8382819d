"""Queries, their outcomes and failures, and confirm, on the harness's peer."""

from __future__ import annotations

import pytest

import zeroconfig
from conftest import INBOX_START
from zeroconfig import QueryOutcome, ServiceNode


def test_the_version_is_the_librarys() -> None:
    assert zeroconfig.__version__ == zeroconfig._native.library.zc_version().decode()


def test_a_query_gives_the_answered_nodes_with_every_field() -> None:
    nodes = zeroconfig.query("nodes:LR")
    assert nodes.outcome is QueryOutcome.Answered and nodes.reason == ""
    assert nodes == [
        ServiceNode("nodes:LR#0", "orva,Kelvo", "h0", "h0", "10.0.0.1", True, True, 100, ""),
        ServiceNode("nodes:LR#1", "orva,Kelvo", "h1", "h1", "10.0.0.1", False, True, 101, ""),
    ]
    assert [node.ServiceName for node in zeroconfig.query("single")] == ["single"]


@pytest.mark.parametrize(
    "query, names",
    [
        (zeroconfig.query, ["nodes:LRLR#0", "nodes:LRLR#1", "nodes:LRLR#2", "nodes:LRLR#3"]),
        (zeroconfig.query_local, ["nodes:LRLR#0", "nodes:LRLR#2"]),
        (zeroconfig.query_remote, ["nodes:LRLR#1", "nodes:LRLR#3"]),
    ],
)
def test_the_local_and_remote_queries_keep_their_nodes(query, names: list[str]) -> None:
    assert [node.ServiceName for node in query("nodes:LRLR")] == names


@pytest.mark.parametrize(
    "service_type, sent, back",
    [
        ("orva-Mabri,Hardware", b"orva-Mabri,Hardware", "orva-Mabri,Hardware"),
        ("Grüße €", b"Gr\xfc\xdfe \x80", "Grüße €"),
        ("日本 Ω", b"?? ?", "?? ?"),  # outside Windows-1252
        ('say "hi" C:\\x', b'say \\"hi\\" C:\\\\x', 'say "hi" C:\\x'),
    ],
)
def test_text_travels_in_the_code_page_and_comes_back_as_str(
    service_type: str, sent: bytes, back: str
) -> None:
    (node,) = zeroconfig.query(service_type)
    assert bytes.fromhex(node.JSON) == b'{\r\n  "ServiceType" : "' + sent + b'"\r\n}'
    assert node.ServiceName == back


@pytest.mark.parametrize(
    "bus, service_type, outcome, reason",
    [
        ("peer", "empty", QueryOutcome.Answered, ""),
        ("peer", "refused", QueryOutcome.AnswerTooLarge, "answer of 40 nodes in 9013 bytes"),
        ("no_bus", "nodes:L", QueryOutcome.NoBus, "no bus could be reached"),
        ("refusing", "nodes:L", QueryOutcome.NotPermitted, f'refused the subscription to "{INBOX_START}'),
        ("wrong_login", "nodes:L", QueryOutcome.NotAuthorized, "the bus refused the login"),
    ],
)
def test_without_an_answer_a_query_gives_no_nodes_and_says_why(
    on_bus, bus: str, service_type: str, outcome: QueryOutcome, reason: str
) -> None:
    on_bus(bus)
    for query in (zeroconfig.query, zeroconfig.query_local, zeroconfig.query_remote):
        nodes = query(service_type)
        assert nodes == [] and nodes.outcome is outcome
        assert reason in nodes.reason


def test_a_bus_url_that_is_not_one_is_an_invalid_endpoint(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("ORVA_BUS_URL", "tsl://127.0.0.1:1")
    assert zeroconfig.query("nodes:L").outcome is QueryOutcome.InvalidEndpoint


def test_an_answer_that_is_not_json_raises_with_its_offset() -> None:
    with pytest.raises(zeroconfig.InvalidAnswerError, match="at byte 23") as raised:
        zeroconfig.query_local("invalid")
    assert raised.value.offset == 23
    assert isinstance(raised.value, zeroconfig.ZeroConfigError)


@pytest.mark.parametrize(
    "service_type, error", [("a\0b", zeroconfig.InvalidArgumentError), (7, TypeError)]
)
def test_a_service_type_the_library_cannot_take_raises(service_type, error) -> None:
    with pytest.raises(error):
        zeroconfig.query(service_type)
    with pytest.raises(ValueError if error is zeroconfig.InvalidArgumentError else TypeError):
        zeroconfig.query_remote(service_type)


def test_confirm_sends_the_command() -> None:
    before = zeroconfig.query("confirms")[0].TCPPort
    assert zeroconfig.confirm() is None
    (node,) = zeroconfig.query("confirms")
    assert node.TCPPort == before + 1
    assert bytes.fromhex(node.JSON) == b'{\r\n  "Command" : 7520\r\n}'
