"""The buses of the tests, which run under zeroconfig_bus_harness --service
(ctest -R python_test): ORVA_BUS_URL is the harness's peer, whose answers
the service type picks (tests/support/BusHarnessMain.cpp), and
ZEROCONFIG_TEST_SERVICE_BUS the reference service's bus."""

from __future__ import annotations

import os
import queue
import re
import time
from typing import Callable

import pytest

import zeroconfig

_BUSES = {
    "peer": "ORVA_BUS_URL",
    "no_bus": "ZEROCONFIG_TEST_NO_BUS",
    "refusing": "ZEROCONFIG_TEST_REFUSING_BUS",
    "wrong_login": "ZEROCONFIG_TEST_WRONG_LOGIN",
    "service": "ZEROCONFIG_TEST_SERVICE_BUS",
}


@pytest.fixture(scope="session")
def buses() -> dict[str, str]:
    """The URL of each bus by its name above."""
    missing = [variable for variable in _BUSES.values() if variable not in os.environ]
    if missing:
        pytest.fail(f"run under zeroconfig_bus_harness --service (ctest -R python_test): {missing}")
    return {name: os.environ[variable] for name, variable in _BUSES.items()}


@pytest.fixture
def on_bus(buses: dict[str, str], monkeypatch: pytest.MonkeyPatch) -> Callable[[str], None]:
    """Points ORVA_BUS_URL at the named bus for the rest of the test."""
    return lambda name: monkeypatch.setenv("ORVA_BUS_URL", buses[name])


@pytest.fixture
def on_service(on_bus: Callable[[str], None]) -> None:
    """The module's calls go to the reference service."""
    on_bus("service")


def _protocol_subjects() -> dict[str, str]:
    """The subjects of the protocol's C header, which the test names in
    ZEROCONFIG_TEST_SUBJECTS_HEADER, by their macros' names."""
    path = os.environ.get("ZEROCONFIG_TEST_SUBJECTS_HEADER")
    if not path:
        raise RuntimeError("run under ctest -R python_test, which names the protocol's C header")
    with open(path, encoding="ascii") as header:
        return dict(re.findall(r'^#define (ZC_\w+) "([^"]*)"$', header.read(), re.MULTILINE))


_SUBJECTS = _protocol_subjects()
# The root of the inboxes and the start of those the service answers.
INBOX_ROOT = _SUBJECTS["ZC_INBOX_ROOT"]
INBOX_START = _SUBJECTS["ZC_INBOX_START"]
# What a watch's reason says on a bus that refuses it its subscriptions.
BEATS_REFUSED = f'the bus refused the subscription to "{_SUBJECTS["ZC_WATCH_BEAT_SUBJECT"]}"'


def eventually(condition: Callable[[], bool], seconds: float = 10.0) -> bool:
    """Whether `condition` holds within `seconds`, asked every 50 ms."""
    give_up = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.05)
    return True


class Events:
    """A watch's handler that keeps the events it is given, for a test to wait on."""

    def __init__(self) -> None:
        self.queue: queue.Queue = queue.Queue()

    def __call__(self, event: zeroconfig.WatchEvent, node: zeroconfig.ServiceNode) -> None:
        self.queue.put((event, node))

    def wait_for(self, wanted: zeroconfig.WatchEvent) -> zeroconfig.ServiceNode:
        """The node of the next `wanted` event, skipping others; fails after 10 s."""
        give_up = time.monotonic() + 10
        while True:
            event, node = self.queue.get(timeout=max(give_up - time.monotonic(), 0.01))
            if event is wanted:
                return node


@pytest.fixture
def events() -> Events:
    return Events()
