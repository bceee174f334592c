"""pytest plugin of kt4x0: a board for each test, in its power-on state.

Loaded by pytest through the package's ``pytest11`` entry point (or with ``-p
kt4x0.pytest_plugin``). The fixture ``kt4x0_board`` is the simulated board by default; with
``pytest --kt4x0-device N`` it is the real board N::

    def test_trips_at_oti(kt4x0_board):
        sensor = kt4x0_board.sensor("KT420")
        ...
"""

from __future__ import annotations

import os
from typing import Iterator, Optional

import pytest

import kt4x0

# Power-on values of the registers and of the board control byte.
_POWER_ON = {"config1": 0x00, "thyst": 0x4B00, "oti": 0x5000, "config2": 0x00}
_CONTROL_POWER_ON = 0x0E


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("kt4x0", "KT4x0 evaluation boards")
    group.addoption(
        "--kt4x0-device",
        type=int,
        default=None,
        metavar="N",
        help="run the kt4x0_board tests on the real board N (default: the simulated board)",
    )


@pytest.fixture
def kt4x0_board(pytestconfig: pytest.Config) -> Iterator[kt4x0.Board]:
    """A board in its power-on state: the simulated one, or ``--kt4x0-device N``.

    Each test gets a handle of its own on the board: closing it (``with kt4x0_board as b:``,
    ``close()``) ends that test's use only, never a later test's.
    """
    device: Optional[int] = pytestconfig.getoption("kt4x0_device")
    if device is None:
        # Reset before opening: a fault rule an earlier test left (an unplug) would otherwise
        # give device 0 to another slot.
        os.environ.setdefault("BRIDGELINK_SIM", "0")
        simulation = kt4x0.Simulation(0)
        simulation.power_on()
        fixed = os.environ.get("BRIDGELINK_SIM_TEMP", "")
        first = fixed.split(",")[0].strip()
        simulation.temperature = float(first) if first else None
    board = kt4x0.open(0, simulate=True) if device is None else kt4x0.open(device)
    with board:
        if board.simulation is None:
            # A real board cannot be power-cycled from here: its registers are set as power-on
            # leaves them.
            for model in kt4x0.SENSORS:
                sensor = board.sensor(model)
                for register, value in _POWER_ON.items():
                    if register == "config2" and model == "KT410":
                        continue
                    sensor.write_register(register, value)
            board.control_byte = _CONTROL_POWER_ON
        yield board
