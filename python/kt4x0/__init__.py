"""KT410, KT420 and KT430 temperature sensors on their USB evaluation boards, from Python.

The same boards, sensor layer and monitoring cycle as the evaluation program and thermctl, for
lab scripts, notebooks and pytest runs::

    import kt4x0

    with kt4x0.open(simulate=True) as board:
        sensor = board.sensor("KT420")
        sensor.oti = 70.0
        print(sensor.temperature, sensor.ain)
        data = board.acquire(sensor, count=20, interval=0.1)

A board opened by number is held to that board by its USB location: if it is unplugged or
renumbered, calls raise TransferError rather than reach another board. Every register access
takes the board's lock as the other programs do, and the GIL is released during each USB
exchange, so threads on different boards run side by side.
"""

from __future__ import annotations

import datetime as _datetime
import json as _json
import os as _os
import threading as _threading
import time as _time
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple, Union

from . import _kt4x0

__version__: str = _kt4x0.__version__

TransferError = _kt4x0.TransferError
BoardBusy = _kt4x0.BoardBusy

__all__ = [
    "__version__",
    "BoardInfo",
    "Board",
    "BoardBusy",
    "Reading",
    "Sensor",
    "Simulation",
    "TransferError",
    "boards",
    "open",
    "SENSORS",
]

#: The sensor models, in the order of their index in the sensor layer.
SENSORS: Tuple[str, ...] = ("KT410", "KT420", "KT430")
_INPUTS = {"KT410": 0, "KT420": 4, "KT430": 1}
_REGISTERS = {"KT410": 4, "KT420": 6, "KT430": 6}
_SIM_VARIABLE = "BRIDGELINK_SIM"


@dataclass(frozen=True)
class BoardInfo:
    """One board present, as ``bridgelink list`` shows it.

    ``device`` is the number that :func:`open` takes, or None for a board that does not open
    (then ``status`` says why: "no permission", "busy", "does not open").
    """

    device: Optional[int]
    bus: int
    port_path: str
    usb_id: str
    serial: str
    status: str

    @property
    def location(self) -> str:
        """Bus and port path, "1-2.3": where the board is plugged."""
        return f"{self.bus}-{self.port_path}"


@dataclass(frozen=True)
class Reading:
    """One monitoring cycle of one sensor, as the live view and ``thermctl watch`` take it.

    ``time`` is when the cycle began (an aware datetime in local time), ``elapsed`` the seconds
    since the board was opened (in :meth:`Board.watch` and :meth:`Board.acquire`: since their
    first cycle). Temperatures are in degrees Celsius, ``ain`` holds the analog inputs in volts
    (four on the KT420, one on the KT430, none on the KT410). ``oti_active`` is the
    over-temperature state with hysteresis: set at OTI, cleared when the temperature falls to
    Thyst.
    """

    time: _datetime.datetime
    elapsed: float
    temperature: float
    thyst: float
    oti: float
    oti_active: bool
    ain: Tuple[float, ...]


def boards() -> List[BoardInfo]:
    """Every supported board present, usable ones first, as ``bridgelink list`` shows them."""
    return [BoardInfo(*entry) for entry in _kt4x0.list_boards()]


def open(device: int = 0, simulate: bool = False) -> "Board":  # noqa: A001 - the API's name
    """Opens the board with this device number (as :func:`boards` numbers them).

    With ``simulate=True`` the process uses simulated boards, as ``--simulate`` does: one board
    at slot 0 unless ``BRIDGELINK_SIM`` names others; ``BRIDGELINK_SIM_TEMP``,
    ``BRIDGELINK_SIM_LATENCY_US`` and ``BRIDGELINK_SIM_FAULTS`` apply. The choice holds for the
    whole process. Raises :class:`TransferError` when no usable board has that number.
    """
    if isinstance(device, bool) or not isinstance(device, int):
        raise TypeError("device is a board number, such as 0")
    if simulate and not _os.environ.get(_SIM_VARIABLE):
        _os.environ[_SIM_VARIABLE] = "0"
    return Board(_kt4x0.Transport(device))


class Board:
    """One evaluation board, held to the USB location it had when opened.

    A context manager: ``with kt4x0.open() as board: ...`` closes it at the end.
    """

    def __init__(self, transport: "_kt4x0.Transport") -> None:
        self._transport: Optional[_kt4x0.Transport] = transport
        self._opened = _time.monotonic()
        self._sensors: Dict[str, Sensor] = {}
        self._simulation: Optional[Simulation] = None
        if _os.environ.get(_SIM_VARIABLE) and transport.bus == 0:
            slot = int(transport.location.split("-", 1)[1])
            self._simulation = Simulation(slot)

    # -- the board itself ---------------------------------------------------------------------

    @property
    def device(self) -> int:
        """The device number the board was opened by."""
        return self._live().device

    @property
    def location(self) -> str:
        """Bus and port path, "1-2.3" ("0-N" for simulated board N)."""
        return self._live().location

    @property
    def simulation(self) -> Optional["Simulation"]:
        """The simulated board's controls, or None on a real board."""
        return self._simulation

    def sensor(self, model: str) -> "Sensor":
        """The sensor "KT410", "KT420" or "KT430" of this board."""
        name = str(model).upper()
        if name not in SENSORS:
            raise ValueError(f"unknown sensor {model!r} (KT410, KT420 or KT430)")
        if name not in self._sensors:
            self._sensors[name] = Sensor(self, name)
        return self._sensors[name]

    @property
    def control_byte(self) -> int:
        """The board control byte (analog-input enables, references, CONVST), read each time."""
        return self._live().read_control()

    @control_byte.setter
    def control_byte(self, value: int) -> None:
        self._live().write_control(int(value))

    def close(self) -> None:
        """Releases the board; later calls raise ValueError."""
        self._transport = None

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._transport is None:
            return "<kt4x0.Board closed>"
        kind = "simulated" if self._simulation else "USB"
        return f"<kt4x0.Board {self._transport.device} at {kind} {self._transport.location}>"

    # -- acquisition --------------------------------------------------------------------------

    def watch(
        self, sensor: Union["Sensor", str], interval: float = 0.5, count: Optional[int] = None
    ) -> Iterator[Reading]:
        """Yields a :class:`Reading` every ``interval`` seconds, ``count`` times or until the
        caller stops. Ctrl-C raises KeyboardInterrupt after the cycle in progress. A board
        another program holds for longer than the interval (at most 1 s) raises BoardBusy.
        """
        chosen = self._sensor_of(sensor)
        if not interval > 0:
            raise ValueError("interval must be positive")
        if count is not None and count < 0:
            raise ValueError("count must not be negative")
        self._live().set_lock_wait(min(1.0, interval))
        try:
            start = _time.monotonic()
            cycle = 0
            while count is None or cycle < count:
                due = start + cycle * interval
                pause = due - _time.monotonic()
                if pause > 0:
                    _time.sleep(pause)
                reading = chosen.cycle()
                yield _replace_elapsed(reading, reading.elapsed - (start - self._opened))
                cycle += 1
        finally:
            if self._transport is not None:
                self._transport.set_lock_wait(1.0)

    def acquire(self, sensor: Union["Sensor", str], count: int, interval: float = 0.5):
        """Runs ``count`` cycles at ``interval`` seconds and returns a numpy structured array
        with the fields ``elapsed``, ``temperature``, ``thyst``, ``oti``, ``oti_active`` and one
        per analog input (``ain1`` .. ``ain4`` on the KT420, ``ain`` on the KT430).
        """
        import numpy as np

        chosen = self._sensor_of(sensor)
        inputs = _input_names(chosen.model)
        dtype = [
            ("elapsed", "f8"),
            ("temperature", "f4"),
            ("thyst", "f4"),
            ("oti", "f4"),
            ("oti_active", "?"),
        ] + [(name, "f4") for name in inputs]
        rows = [
            (r.elapsed, r.temperature, r.thyst, r.oti, r.oti_active) + tuple(r.ain)
            for r in self.watch(chosen, interval=interval, count=count)
        ]
        return np.array(rows, dtype=dtype)

    # -- internals ----------------------------------------------------------------------------

    def _live(self) -> "_kt4x0.Transport":
        if self._transport is None:
            raise ValueError("the board is closed")
        return self._transport

    def _sensor_of(self, sensor: Union["Sensor", str]) -> "Sensor":
        if isinstance(sensor, Sensor):
            if sensor._board is not self:
                raise ValueError("that sensor belongs to another board")
            return sensor
        return self.sensor(sensor)


class Sensor:
    """One sensor of a board. Every property reads or writes the hardware each time."""

    def __init__(self, board: Board, model: str) -> None:
        self._board = board
        self.model: str = model
        self._index = SENSORS.index(model)
        self._oti_active = False
        self._lock = _threading.Lock()

    def __repr__(self) -> str:
        return f"<kt4x0.Sensor {self.model} on {self._board!r}>"

    # -- values in degrees Celsius and volts --------------------------------------------------

    @property
    def temperature(self) -> float:
        """The temperature register, in degrees Celsius (0.25 °C steps)."""
        return _kt4x0.temperature_c(self.read_register("temperature"))

    @property
    def thyst(self) -> float:
        """The Thyst setpoint in °C; set it from a float (steps of 0.5 °C, -128 to 127.5)."""
        return _kt4x0.setpoint_c(self.read_register("thyst"))

    @thyst.setter
    def thyst(self, celsius: float) -> None:
        self.write_register("thyst", _kt4x0.setpoint_value(float(celsius)))

    @property
    def oti(self) -> float:
        """The OTI setpoint in °C; set it from a float (steps of 0.5 °C, -128 to 127.5)."""
        return _kt4x0.setpoint_c(self.read_register("oti"))

    @oti.setter
    def oti(self, celsius: float) -> None:
        self.write_register("oti", _kt4x0.setpoint_value(float(celsius)))

    @property
    def ain(self) -> Tuple[float, ...]:
        """The analog inputs in volts, measured by one monitoring cycle: four on the KT420, one
        on the KT430, none on the KT410."""
        return self.cycle().ain

    @property
    def shutdown(self) -> bool:
        """The shutdown bit of Configuration 1; setting it keeps the other bits."""
        return bool(self.read_register("config1") & 0x01)

    @shutdown.setter
    def shutdown(self, value: bool) -> None:
        self._board._live().set_shutdown(self._index, bool(value))

    # -- registers ----------------------------------------------------------------------------

    def read_register(self, register: Union[str, int]) -> int:
        """The raw register, by thermctl's name ("temperature", "config1", "thyst", "oti",
        "adc", "config2") or pointer 0-5: a byte, or both bytes of a two-byte register."""
        pointer = self._pointer(register)
        return self._board._live().read_register(self._index, pointer)

    def write_register(self, register: Union[str, int], value: int) -> None:
        """Writes a raw value in the register's own layout. A value the register cannot hold
        (wider than it, bits outside its field, a read-only register) raises ValueError and
        nothing is written."""
        pointer = self._pointer(register)
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("a register value is an int")
        checked = _kt4x0.checked_value(pointer, value)
        self._board._live().write_register(self._index, pointer, checked)

    def dump(self) -> Dict[str, Dict[str, object]]:
        """Every register of the sensor, raw and decoded, by name: ``{"oti": {"pointer": 3,
        "raw": 20480, "raw_hex": "0x5000", "setpoint_c": 80.0}, ...}``; Configuration 1 and 2
        by their fields, as ``thermctl dump --json`` gives them."""
        count = _REGISTERS[self.model]
        raw = [(pointer, self.read_register(pointer)) for pointer in range(count)]
        decoded = _json.loads(_kt4x0.dump_json(self._board.device, self._index, raw))
        return {entry.pop("name"): entry for entry in decoded["registers"]}

    # -- the monitoring cycle -----------------------------------------------------------------

    def cycle(self) -> Reading:
        """Runs one monitoring cycle, as the live view and ``thermctl watch`` do: configuration
        saved, temperature and setpoints read, the over-temperature state updated with
        hysteresis, analog inputs converted, configuration restored."""
        with self._lock:
            started, temperature, thyst, oti, active, ain = self._board._live().cycle(
                self._index, int(self._oti_active)
            )
            self._oti_active = active
        elapsed = started - (_time.time() - (_time.monotonic() - self._board._opened))
        return Reading(
            time=_datetime.datetime.fromtimestamp(started).astimezone(),
            elapsed=round(elapsed, 6),
            temperature=temperature,
            thyst=thyst,
            oti=oti,
            oti_active=active,
            ain=tuple(ain),
        )

    def _pointer(self, register: Union[str, int]) -> int:
        pointer = _kt4x0.register_number(register)
        if pointer >= _REGISTERS[self.model]:
            raise ValueError(f"{self.model} has no register {register!r}")
        return pointer


class Simulation:
    """The controls of a simulated board, for scripts and tests that rehearse what hardware
    does. Changes take effect at the sensor's next conversion (every 100 ms), as on hardware."""

    def __init__(self, slot: int) -> None:
        self.slot = slot
        self._temperature: Optional[float] = None
        self._faults = ""

    def _set(self, setting: str) -> str:
        return _kt4x0.simulate(f"{self.slot}:{setting}")

    @property
    def temperature(self) -> Optional[float]:
        """The temperature every sensor of the board sits in, °C; None for the slow sweep."""
        return self._temperature

    @temperature.setter
    def temperature(self, celsius: Optional[float]) -> None:
        self._set("temperature=sweep" if celsius is None else f"temperature={float(celsius)!r}")
        self._temperature = None if celsius is None else float(celsius)

    def set_temperature(self, sensor: Union["Sensor", str], celsius: Optional[float]) -> None:
        """The temperature of one sensor alone; None gives it the board's temperature again."""
        name = sensor.model if isinstance(sensor, Sensor) else str(sensor).upper()
        value = "board" if celsius is None else repr(float(celsius))
        self._set(f"temperature.{name}={value}")

    @property
    def faults(self) -> str:
        """Fault rules as ``BRIDGELINK_SIM_FAULTS`` writes them, without the slot:
        "unplug=30ms/300ms; fail=1/10; latency=2ms"; "" takes every fault off. A malformed rule
        raises ValueError and changes nothing."""
        return self._faults

    @faults.setter
    def faults(self, rules: str) -> None:
        rules = rules.strip()
        # The board checks them all before it replaces the old ones.
        self._set(f"faults={rules or 'none'}")
        self._faults = rules

    def alert(self, sensor: Union["Sensor", str]) -> bool:
        """Whether the sensor's over-temperature output is active now (comparator or interrupt
        mode, fault queue and all, as the sensor drives its OTI pin)."""
        return self._query(sensor)[0]

    def alert_pin_high(self, sensor: Union["Sensor", str]) -> bool:
        """The level of the sensor's OTI pin (active-low by default)."""
        return self._query(sensor)[1]

    def power_on(self) -> None:
        """Back to the power-on state: every register, the control byte, no faults."""
        self._set("faults=none")
        for name in SENSORS:
            self._set(f"temperature.{name}=board")
        self._set("power=on")
        self._faults = ""

    def _query(self, sensor: Union["Sensor", str]) -> Tuple[bool, bool]:
        name = sensor.model if isinstance(sensor, Sensor) else str(sensor).upper()
        active, level = self._set(f"alert.{name}?").split()
        return active == "1", level == "high"


def _input_names(model: str) -> List[str]:
    count = _INPUTS[model]
    return ["ain"] if count == 1 else [f"ain{i + 1}" for i in range(count)]


def _replace_elapsed(reading: Reading, elapsed: float) -> Reading:
    return Reading(
        reading.time,
        round(elapsed, 6),
        reading.temperature,
        reading.thyst,
        reading.oti,
        reading.oti_active,
        reading.ain,
    )
