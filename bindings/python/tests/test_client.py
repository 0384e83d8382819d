"""Clients keep to their options, whatever ORVA_BUS_URL names."""

from __future__ import annotations

import pytest

import zeroconfig
from conftest import BEATS_REFUSED, INBOX_ROOT, INBOX_START
from zeroconfig import (
    AnnouncementState,
    QueryOutcome,
    ServiceNode,
    ServiceTypeCount,
    WatchEvent,
    WithdrawalVerdict,
)


@pytest.fixture(autouse=True)
def environment_without_a_bus(on_bus) -> None:
    on_bus("no_bus")


@pytest.mark.parametrize(
    "bus, options, service_type, outcome, count",
    [
        ("peer", {"name": "python client"}, "nodes:LR", QueryOutcome.Answered, 2),
        ("peer", {"timeout": 0.3}, "silent", QueryOutcome.TimedOut, 0),
        # Its inbox permitted, the refusing bus only lacks a service.
        ("refusing", {"inbox_prefix": INBOX_START + "guest"}, "nodes:L", QueryOutcome.NoService, 0),
        ("peer", {"inbox_prefix": INBOX_ROOT + "_py"}, "nodes:L", QueryOutcome.InvalidEndpoint, 0),
        (None, {}, "nodes:L", QueryOutcome.NoBus, 0),  # made while ORVA_BUS_URL names no bus
    ],
)
def test_a_client_queries_its_own_bus(buses, bus, options, service_type, outcome, count) -> None:
    with zeroconfig.Client(urls=buses[bus] if bus else None, **options) as client:
        nodes = client.query(service_type)
        assert nodes.outcome is outcome and len(nodes) == count
        assert len(client.query_local(service_type)) == len([n for n in nodes if n.IsLocal])
        assert len(client.query_remote(service_type)) == len([n for n in nodes if not n.IsLocal])
        client.confirm()
    if outcome is QueryOutcome.InvalidEndpoint:
        assert f'inbox prefix "{INBOX_ROOT}_py"' in nodes.reason


def test_a_closed_client_refuses_its_calls(buses) -> None:
    client = zeroconfig.Client(urls=buses["peer"])
    client.close()
    client.close()
    for call in (lambda: client.query("nodes:L"), client.types, lambda: client.withdraw("t", "n")):
        with pytest.raises(zeroconfig.ZeroConfigError, match="closed"):
            call()


def test_a_clients_types_and_withdrawals_reach_its_service(buses) -> None:
    service_type = "python,Client"
    node = ServiceNode("py-client-node", service_type, TCPPort=7704)
    with zeroconfig.Client(urls=buses["service"]) as client, client.announce(node) as announced:
        assert announced.wait_for_answer(5) is AnnouncementState.Announced
        assert ServiceTypeCount(service_type, 1) in client.types()
        assert zeroconfig.types().outcome is QueryOutcome.NoBus
        refused = client.withdraw(service_type, "py-client-node")  # online: kept by its announcer
        assert refused.Outcome is QueryOutcome.Answered and not refused.Accepted and refused.Reason
        assert client.withdraw(service_type, "py-absent") == WithdrawalVerdict(
            QueryOutcome.Answered, True, False, True, ""
        )
        assert zeroconfig.withdraw(service_type, "py-absent").Outcome is QueryOutcome.NoBus


def test_a_clients_watch_and_announcement_go_on_its_bus_and_outlive_it(buses, events) -> None:
    client = zeroconfig.Client(urls=buses["refusing"], inbox_prefix=INBOX_START + "guest")
    watch = client.watch("nodes:L", events)
    node = ServiceNode("py-node", zeroconfig.ServiceTypeID.Silbo, TCPPort=7700)
    announcement = client.announce(node)
    client.close()
    try:
        events.wait_for(WatchEvent.Refused)
        assert watch.refusal is QueryOutcome.NotPermitted
        assert watch.reason.startswith(BEATS_REFUSED)
        assert announcement.wait_for_answer(5) is AnnouncementState.Retrying
        assert announcement.reason == "no ZeroConfig service on the bus takes announcements"
    finally:
        watch.stop()
        announcement.withdraw()


def test_options_the_library_cannot_take_raise(buses) -> None:
    with pytest.raises(zeroconfig.InvalidArgumentError):
        zeroconfig.Client(urls=buses["peer"], name="a\0b")
    with pytest.raises(zeroconfig.InvalidArgumentError):
        zeroconfig.Client(timeout=1e10)
