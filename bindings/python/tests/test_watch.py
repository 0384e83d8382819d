"""Watches, by handler and by iteration, against the reference service."""

from __future__ import annotations

import threading

import pytest

import zeroconfig
from conftest import BEATS_REFUSED
from zeroconfig import QueryOutcome, ServiceNode, WatchEvent

TYPE = "python,Watch"


def test_a_handler_sees_the_nodes_then_each_change(on_service, events) -> None:
    with zeroconfig.Announcement(ServiceNode("py-present", TYPE, TCPPort=1)) as present:
        assert present.wait_for_answer(5) is zeroconfig.AnnouncementState.Announced
        with zeroconfig.Watch(TYPE, events) as watch:
            assert events.wait_for(WatchEvent.Present).ServiceName == "py-present"
            events.wait_for(WatchEvent.InSync)
            assert watch.refusal is QueryOutcome.Answered and watch.reason == ""
            with zeroconfig.Announcement(ServiceNode("py-added", TYPE, TCPPort=2)):
                added = events.wait_for(WatchEvent.Added)
                assert (added.ServiceName, added.TCPPort, added.IsOnline) == ("py-added", 2, True)
            assert events.wait_for(WatchEvent.Removed).ServiceName == "py-added"
    with pytest.raises(zeroconfig.ZeroConfigError, match="closed"):
        watch.refusal


def test_iterating_a_watch_yields_its_events_until_it_stops(on_service) -> None:
    watch = zeroconfig.Watch(TYPE)
    guard = threading.Timer(20, watch.stop)  # ends the iteration should an event never come
    guard.start()
    seen = []
    try:
        with zeroconfig.Announcement(ServiceNode("py-iterated", TYPE, TCPPort=3)):
            for event, node in watch:  # what was queued before the stop, then the end
                # An earlier test's node may still be listed: its withdrawal is not waited for.
                listed = event in (WatchEvent.Present, WatchEvent.Added)
                if listed and node.ServiceName == "py-iterated":
                    seen.append(node.ServiceName)
                    watch.stop()
        assert guard.is_alive()  # the iteration ended of itself
    finally:
        guard.cancel()
    assert seen == ["py-iterated"]
    assert list(watch) == []  # a stopped watch's iteration ends at once


def test_a_handler_may_stop_its_own_watch(on_service) -> None:
    made = threading.Event()
    stopped = threading.Event()
    holder: list[zeroconfig.Watch] = []

    def stop_at_sync(event: WatchEvent, node: ServiceNode) -> None:
        if event is WatchEvent.InSync and made.wait(10):
            holder[0].stop()
            stopped.set()

    holder.append(zeroconfig.Watch(TYPE, stop_at_sync))
    made.set()
    assert stopped.wait(10)


def test_a_refused_watch_says_why_and_its_iteration_ends(buses) -> None:
    # A client of its own: a watch of the environment's bus made while an
    # earlier test's watches still hold its connection would join that one.
    watch = zeroconfig.Client(urls=buses["refusing"]).watch("nodes:L")
    guard = threading.Timer(20, watch.stop)
    guard.start()
    try:
        assert [event for event, _ in watch] == [WatchEvent.Refused]
        assert guard.is_alive()  # the iteration ended of itself
        assert watch.refusal is QueryOutcome.NotPermitted
        assert watch.reason.startswith(BEATS_REFUSED)
    finally:
        guard.cancel()
        watch.stop()


def test_a_watch_with_a_handler_is_not_iterable(on_service, events) -> None:
    with zeroconfig.Watch(TYPE, events) as watch, pytest.raises(TypeError):
        iter(watch).__next__()
