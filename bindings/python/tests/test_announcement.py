"""Announcements, the list of types and withdrawals, against the reference service."""

from __future__ import annotations

import pytest

import zeroconfig
from zeroconfig import (
    AnnouncementState,
    QueryOutcome,
    ServiceNode,
    ServiceTypeCount,
    WithdrawalVerdict,
)
from conftest import eventually

TYPE = "python,Announcement"


def test_an_announced_node_is_listed_counted_and_kept_by_its_announcer(on_service) -> None:
    node = ServiceNode(
        ServiceName="py-node", ServiceType=TYPE, DisplayText="Py", TCPPort=7701, JSON='{"a":1}'
    )
    with zeroconfig.Announcement(node, ttl=10) as announcement:
        assert announcement.wait_for_answer(5) is AnnouncementState.Announced
        assert announcement.state is AnnouncementState.Announced and announcement.reason == ""
        (listed,) = zeroconfig.query(TYPE)
        assert (listed.ServiceName, listed.DisplayText, listed.TCPPort) == ("py-node", "Py", 7701)
        assert listed.IsOnline and listed.JSON == '{"a":1}'
        assert ServiceTypeCount(TYPE, 1) in zeroconfig.types()

        refused = zeroconfig.withdraw(TYPE, "py-node")  # online: it stays with its announcer
        assert refused.Outcome is QueryOutcome.Answered and not refused.Accepted and refused.Reason
        assert zeroconfig.withdraw(TYPE, "py-absent") == WithdrawalVerdict(
            QueryOutcome.Answered, True, False, True, ""
        )
    assert announcement.state is AnnouncementState.Withdrawn
    assert eventually(lambda: zeroconfig.query(TYPE) == [])
    assert all(entry.ServiceType != TYPE for entry in zeroconfig.types())


@pytest.mark.parametrize(
    "node, ttl, reason",
    [
        (ServiceNode("py-port", TYPE, TCPPort=70000), 10, "TCPPort must be"),
        (ServiceNode("py-ttl", TYPE, TCPPort=7702), 7200, ""),
        (ServiceNode("", TYPE, TCPPort=7703), 10, ""),
    ],
)
def test_an_announcement_the_service_cannot_take_is_refused_with_its_reason(
    on_service, node: ServiceNode, ttl: int, reason: str
) -> None:
    announcement = zeroconfig.Announcement(node, ttl)
    try:
        assert announcement.wait_for_answer(5) is AnnouncementState.Refused
        assert announcement.reason.startswith(reason) and announcement.reason
    finally:
        announcement.withdraw()
        announcement.withdraw()


@pytest.mark.parametrize(
    "node, ttl",
    [
        (ServiceNode("a\0b", TYPE), 10),
        (ServiceNode("py", TYPE, TCPPort=2**40), 10),
        (ServiceNode("py", TYPE), 2**40),
    ],
)
def test_what_the_c_interface_cannot_carry_raises(node: ServiceNode, ttl: int) -> None:
    with pytest.raises(zeroconfig.InvalidArgumentError):
        zeroconfig.Announcement(node, ttl)


def test_without_an_answer_types_and_withdraw_say_why(on_bus) -> None:
    on_bus("no_bus")
    types = zeroconfig.types()
    assert types == [] and types.outcome is QueryOutcome.NoBus and types.reason
    verdict = zeroconfig.withdraw(TYPE, "py")
    assert verdict == WithdrawalVerdict(QueryOutcome.NoBus, False, False, False, "")


def test_a_list_of_types_that_cannot_be_read_raises(on_bus) -> None:
    on_bus("peer")  # it answers with a node list
    with pytest.raises(zeroconfig.InvalidAnswerError, match="list of types cannot be read"):
        zeroconfig.types()
