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
takes the board's lock as the other programs do, and so does every sequence that must not be
split (a monitoring cycle, which selects the analog channels and restores Configuration 1; the
shutdown bit's read-modify-write): a second handle on the same board, in this process or
another, never comes between them. The GIL is released during each USB exchange, so threads on
different boards run side by side.
"""

from __future__ import annotations

import datetime as _datetime
import errno as _errno
import json as _json
import math as _math
import numbers as _numbers
import os as _os
import threading as _threading
import time as _time
from dataclasses import dataclass
from typing import (
    TYPE_CHECKING,
    Any,
    Dict,
    Iterator,
    List,
    Literal,
    Optional,
    Tuple,
    TypedDict,
    Union,
)
from typing import TypeVar as _TypeVar
from typing import cast as _cast
from typing import overload

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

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
    "RegisterDump",
    "Sensor",
    "SimulatedBoard",
    "Simulation",
    "TransferError",
    "boards",
    "open",
    "SENSORS",
]

#: The sensor models, in the order of their index in the sensor layer.
SENSORS: Tuple[str, ...] = ("KT410", "KT420", "KT430")
_INPUTS = {"KT410": 0, "KT420": 4, "KT430": 1}
_INPUTS_TO_MODEL = {0: 0, 4: 1, 1: 2}
_REGISTERS = {"KT410": 4, "KT420": 6, "KT430": 6}
_SIM_VARIABLE = "BRIDGELINK_SIM"
_SERIAL_PREFIX = "serial:"  # a board by its serial number, as the tools take it
_NO_SERIAL = "NO-SERIAL"  # what the board firmware says without a serial number


@dataclass(frozen=True)
class BoardInfo:
    """One board present, as ``bridgelink list`` shows it.

    ``device`` is the number that :func:`open` takes, or None for a board that does not open
    (then ``status`` says why: "no permission", "busy", "does not open"). ``manufacturer``,
    ``product`` and ``serial`` are the board's own strings, empty where it has none.
    """

    device: Optional[int]
    bus: int
    port_path: str
    usb_id: str
    serial: str
    status: str
    manufacturer: str = ""
    product: str = ""

    @property
    def location(self) -> str:
        """Bus and port path, "1-2.3": where the board is plugged."""
        return f"{self.bus}-{self.port_path}"


@dataclass(frozen=True)
class Reading:
    """One monitoring cycle of one sensor, as the live view and ``thermctl watch`` take it.

    ``time`` is when the cycle began (an aware datetime in local time; :attr:`time64` gives it as
    a numpy ``datetime64[ns]`` in UTC, which numpy cannot take from an aware datetime without a
    warning), ``elapsed`` the seconds since the board was opened (in :meth:`Board.watch` and
    :meth:`Board.acquire`: since their first cycle). Temperatures are in degrees Celsius, ``ain``
    holds the analog inputs in volts (four on the KT420, one on the KT430, none on the KT410).

    ``oti_active`` is the live view's over-temperature indicator, with hysteresis: set when the
    temperature reaches OTI (>=), cleared when it falls to Thyst (<=). The sensor's own alert
    output (:meth:`Simulation.alert`) trips only above OTI (>) and releases only below Thyst (<):
    exactly at a setpoint the two differ, and both are right.
    """

    time: _datetime.datetime
    elapsed: float
    temperature: float
    thyst: float
    oti: float
    oti_active: bool
    ain: Tuple[float, ...]

    @property
    def time64(self) -> "np.datetime64":
        """``time`` as a numpy ``datetime64[ns]`` in UTC."""
        import numpy as np

        return np.datetime64(_unix_ns(self.time), "ns")

    def as_dict(self) -> Dict[str, Any]:
        """The reading as flat fields named as ``thermctl watch --format json`` names them
        (``time``, ``seconds``, ``temperature_c``, ``thyst_c``, ``oti_c``, ``oti_active`` and
        ``ain1_v`` .. ``ain4_v`` or ``ain_v``), one column each in a DataFrame built from
        several."""
        fields: Dict[str, Any] = {
            "time": self.time,
            "seconds": self.elapsed,
            "temperature_c": self.temperature,
            "thyst_c": self.thyst,
            "oti_c": self.oti,
            "oti_active": self.oti_active,
        }
        fields.update(zip(_input_names(SENSORS[_INPUTS_TO_MODEL[len(self.ain)]]), self.ain))
        return fields


class RegisterDump(TypedDict, total=False):
    """One register of :meth:`Sensor.dump`: its pointer and raw value, and the fields that
    register decodes to (as ``thermctl dump --json`` names them)."""

    pointer: int
    raw: int
    raw_hex: str
    temperature_c: float
    setpoint_c: float
    code: int
    volts: float
    shutdown: bool
    mode: str
    polarity: str
    fault_queue: int
    channel: int
    test1: bool
    convst_mode: bool


def boards() -> List[BoardInfo]:
    """Every supported board present, usable ones first, as ``bridgelink list`` shows them."""
    return [BoardInfo(*entry) for entry in _kt4x0.list_boards()]


@overload
def open(
    device: Union[int, str] = 0, simulate: Literal[False] = False
) -> "Board": ...  # noqa: A001


@overload
def open(
    device: Union[int, str] = 0, *, simulate: Literal[True]
) -> "SimulatedBoard": ...  # noqa: A001


@overload
def open(
    device: Union[int, str], simulate: Literal[True]
) -> "SimulatedBoard": ...  # noqa: A001


@overload
def open(
    device: Union[int, str] = 0, simulate: bool = False
) -> "Board": ...  # noqa: A001


def open(  # noqa: A001 - the API's name
    device: Union[int, str] = 0, simulate: bool = False
) -> "Board":
    """Opens the board with this device number (as :func:`boards` numbers them).

    With ``simulate=True`` the process uses simulated boards, as ``--simulate`` does: one board
    at slot 0 unless ``BRIDGELINK_SIM`` names others; ``BRIDGELINK_SIM_TEMP``,
    ``BRIDGELINK_SIM_LATENCY_US`` and ``BRIDGELINK_SIM_FAULTS`` apply. The choice holds for the
    whole process. A simulated board is a :class:`SimulatedBoard`, whose ``simulation`` is never
    None. ``device`` may instead be ``"serial:TEXT"``, the board with that serial number, as the
    command-line tools take it. Raises TypeError or ValueError for a device that is no board
    number, and :class:`TransferError` when no usable board has that number or serial number.
    """
    if isinstance(device, str):
        serial = device[len(_SERIAL_PREFIX) :] if device.startswith(_SERIAL_PREFIX) else ""
        if not serial:
            raise ValueError(f"device must be a board number or 'serial:TEXT', not {device!r}")
    else:
        device = _whole(device, "device")
        if device < 0:
            raise ValueError(f"device must be a board number, 0 or more, not {device}")
    if simulate and not _os.environ.get(_SIM_VARIABLE):
        _os.environ[_SIM_VARIABLE] = "0"
    if isinstance(device, str):
        # Every board without a serial number in its EEPROM says NO-SERIAL: it names none.
        found = [
            b.device
            for b in boards()
            if b.device is not None and b.serial == serial and serial != _NO_SERIAL
        ]
        if not found:
            raise TransferError(_errno.ENODEV, f"no usable board has the serial number {serial}")
        device = found[0]
    transport = _kt4x0.Transport(device)
    if _os.environ.get(_SIM_VARIABLE) and transport.bus == 0:
        return SimulatedBoard(transport)
    return Board(transport)


_AnyBoard = _TypeVar("_AnyBoard", bound="Board")


class Board:
    """One evaluation board, held to the USB location it had when opened.

    A context manager: ``with kt4x0.open() as board: ...`` closes it at the end.
    """

    def __init__(self, transport: "_kt4x0.Transport") -> None:
        self._transport: Optional[_kt4x0.Transport] = transport
        self._opened = _time.monotonic()
        self._sensors: Dict[str, Sensor] = {}
        self._simulation: Optional[Simulation] = None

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
        self._live().write_control(_whole(value, "control_byte"))

    def close(self) -> None:
        """Releases the board; later calls raise ValueError."""
        self._transport = None

    def __enter__(self: _AnyBoard) -> _AnyBoard:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._transport is None:
            return "<kt4x0.Board closed>"
        kind = "simulated" if self._simulation is not None else "USB"
        return f"<kt4x0.Board {self._transport.device} at {kind} {self._transport.location}>"

    # -- acquisition --------------------------------------------------------------------------

    def watch(
        self, sensor: Union["Sensor", str], interval: float = 0.5, count: Optional[int] = None
    ) -> Iterator[Reading]:
        """Yields a :class:`Reading` every ``interval`` seconds, ``count`` times or until the
        caller stops. The arguments are checked at the call (TypeError, ValueError). Ctrl-C
        raises KeyboardInterrupt after the cycle in progress; a second Ctrl-C during a cycle
        stops it at once, between two requests, as it stops ``thermctl watch`` (the cycle's
        configuration may then not be restored). A board another program holds for longer than
        the interval (at most 1 s) raises BoardBusy.
        """
        chosen = self._sensor_of(sensor)
        interval = _positive(interval, "interval")
        if count is not None:
            count = _whole(count, "count")
            if count < 0:
                raise ValueError(f"count must not be negative, not {count}")
        self._live()
        return self._watch(chosen, interval, count)

    def _watch(self, chosen: "Sensor", interval: float, count: Optional[int]) -> Iterator[Reading]:
        self._live().set_lock_wait(min(1.0, interval))
        _kt4x0.hold_interrupts(True)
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
            _kt4x0.hold_interrupts(False)
            if self._transport is not None:
                self._transport.set_lock_wait(1.0)

    def acquire(
        self,
        sensor: Union["Sensor", str],
        count: Optional[int] = None,
        interval: float = 0.5,
        *,
        duration: Optional[float] = None,
    ) -> "npt.NDArray[np.void]":
        """Runs monitoring cycles at ``interval`` seconds, ``count`` of them or as many as start
        within ``duration`` seconds, and returns a numpy structured array with one row per
        cycle and the fields of ``thermctl watch --format json``: ``time`` (``datetime64[ns]``,
        UTC), ``seconds`` (since the first cycle), ``temperature_c``, ``thyst_c``, ``oti_c``
        (float64), ``oti_active`` and one per analog input (``ain1_v`` .. ``ain4_v`` on the
        KT420, ``ain_v`` on the KT430).

        Nothing taken is lost when the acquisition breaks off: the exception that ends it
        (TransferError, BoardBusy, KeyboardInterrupt) carries the rows taken so far as its
        ``partial`` attribute, an array of the same fields.
        """
        import numpy as np

        chosen = self._sensor_of(sensor)
        interval = _positive(interval, "interval")
        if (count is None) == (duration is None):
            raise TypeError("acquire takes count or duration, one of them")
        if duration is not None:
            count = max(1, _math.ceil(_positive(duration, "duration") / interval - 1e-9))
        else:
            count = _whole(count, "count")
            if count < 0:
                raise ValueError(f"count must not be negative, not {count}")
        dtype = [
            ("time", "M8[ns]"),
            ("seconds", "f8"),
            ("temperature_c", "f8"),
            ("thyst_c", "f8"),
            ("oti_c", "f8"),
            ("oti_active", "?"),
        ] + [(name, "f8") for name in _input_names(chosen.model)]
        rows: List[Tuple[Any, ...]] = []
        try:
            for r in self.watch(chosen, interval=interval, count=count):
                rows.append(
                    (_unix_ns(r.time), r.elapsed, r.temperature, r.thyst, r.oti, r.oti_active)
                    + tuple(r.ain)
                )
        except BaseException as error:
            error.partial = np.array(rows, dtype=dtype)  # type: ignore[attr-defined]
            raise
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
        if not isinstance(sensor, str):
            raise TypeError(f"sensor must be a Sensor or a name such as 'KT420', not {sensor!r}")
        return self.sensor(sensor)


class SimulatedBoard(Board):
    """A simulated board (``kt4x0.open(simulate=True)``): a :class:`Board` whose
    :attr:`simulation` is always there."""

    def __init__(self, transport: "_kt4x0.Transport") -> None:
        super().__init__(transport)
        slot = int(transport.location.split("-", 1)[1])
        self._simulated = Simulation(slot)
        self._simulation = self._simulated

    @property
    def simulation(self) -> "Simulation":
        """The simulated board's controls."""
        return self._simulated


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
            raise TypeError(f"value must be an int, not {value!r}")
        checked = _kt4x0.checked_value(pointer, value)
        self._board._live().write_register(self._index, pointer, checked)

    def dump(self) -> Dict[str, RegisterDump]:
        """Every register of the sensor, raw and decoded, by name: ``{"oti": {"pointer": 3,
        "raw": 20480, "raw_hex": "0x5000", "setpoint_c": 80.0}, ...}``; Configuration 1 and 2
        by their fields, as ``thermctl dump --json`` gives them."""
        count = _REGISTERS[self.model]
        raw = [(pointer, self.read_register(pointer)) for pointer in range(count)]
        decoded = _json.loads(_kt4x0.dump_json(self._board.device, self._index, raw))
        return {entry.pop("name"): _cast(RegisterDump, entry) for entry in decoded["registers"]}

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
        if isinstance(register, bool) or not isinstance(register, (str, int)):
            raise TypeError(
                f"register must be a name such as 'oti' or a pointer 0-5, not {register!r}"
            )
        pointer = _kt4x0.register_number(register)
        if pointer >= _REGISTERS[self.model]:
            raise ValueError(f"{self.model} has no register {register!r}")
        return pointer


class Simulation:
    """The controls of a simulated board, for scripts and tests that rehearse what hardware
    does. Changes take effect at the sensor's next conversion (every 100 ms), as on hardware.
    What it reports is the board's state, whoever set it (another handle, the environment)."""

    def __init__(self, slot: int) -> None:
        self.slot = slot

    def __repr__(self) -> str:
        return (
            f"<kt4x0.Simulation of board {self.slot}: temperature={self.temperature!r}, "
            f"faults={self.faults!r}>"
        )

    def _set(self, setting: str) -> str:
        return _kt4x0.simulate(f"{self.slot}:{setting}")

    @property
    def temperature(self) -> Optional[float]:
        """The temperature every sensor of the board sits in, °C; None for the slow sweep."""
        answer = self._set("temperature?")
        return None if answer == "sweep" else float(answer)

    @temperature.setter
    def temperature(self, celsius: Optional[float]) -> None:
        if celsius is None:
            self._set("temperature=sweep")
        else:
            self._set(f"temperature={_real(celsius, 'temperature')!r}")

    def sensor_temperature(self, sensor: Union["Sensor", str]) -> Optional[float]:
        """The temperature set for one sensor alone, or None when it follows the board's."""
        answer = self._set(f"temperature.{_model_name(sensor)}?")
        return None if answer == "board" else float(answer)

    def set_temperature(self, sensor: Union["Sensor", str], celsius: Optional[float]) -> None:
        """The temperature of one sensor alone; None gives it the board's temperature again."""
        value = "board" if celsius is None else repr(_real(celsius, "celsius"))
        self._set(f"temperature.{_model_name(sensor)}={value}")

    @property
    def faults(self) -> str:
        """Fault rules as ``BRIDGELINK_SIM_FAULTS`` writes them, without the slot:
        "unplug=30ms/300ms; fail=1/10; latency=2ms"; "" takes every fault off. A malformed rule
        raises ValueError and changes nothing."""
        return self._set("faults?")

    @faults.setter
    def faults(self, rules: str) -> None:
        if not isinstance(rules, str):
            raise TypeError(f"faults must be a str of rules ('' for none), not {rules!r}")
        rules = rules.strip()
        # The board checks them all before it replaces the old ones.
        self._set(f"faults={rules or 'none'}")

    def alert(self, sensor: Union["Sensor", str]) -> bool:
        """Whether the sensor's over-temperature output is active now (comparator or interrupt
        mode, fault queue and all, as the sensor drives its OTI pin). It trips above OTI and
        releases below Thyst, where the live view's indicator (``Reading.oti_active``) trips at
        OTI and releases at Thyst."""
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

    def _query(self, sensor: Union["Sensor", str]) -> Tuple[bool, bool]:
        active, level = self._set(f"alert.{_model_name(sensor)}?").split()
        return active == "1", level == "high"


def _model_name(sensor: Union["Sensor", str]) -> str:
    if isinstance(sensor, Sensor):
        return sensor.model
    if not isinstance(sensor, str):
        raise TypeError(f"sensor must be a Sensor or a name such as 'KT420', not {sensor!r}")
    name = sensor.upper()
    if name not in SENSORS:
        raise ValueError(f"unknown sensor {sensor!r} (KT410, KT420 or KT430)")
    return name


def _whole(value: object, name: str) -> int:
    """An int argument: TypeError for a float, a bool or anything else."""
    if isinstance(value, bool) or not isinstance(value, _numbers.Integral):
        raise TypeError(f"{name} must be an int, not {value!r}")
    return int(value)


def _real(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, _numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    number = float(value)
    if not _math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {number!r}")
    return number


def _positive(value: object, name: str) -> float:
    number = _real(value, name)
    if not number > 0:
        raise ValueError(f"{name} must be positive, not {number!r}")
    return number


def _unix_ns(moment: _datetime.datetime) -> int:
    delta = moment - _datetime.datetime(1970, 1, 1, tzinfo=_datetime.timezone.utc)
    return (delta.days * 86400 + delta.seconds) * 1_000_000_000 + delta.microseconds * 1000


def _input_names(model: str) -> List[str]:
    """The analog inputs' fields, as thermctl names them."""
    count = _INPUTS[model]
    return ["ain_v"] if count == 1 else [f"ain{i + 1}_v" for i in range(count)]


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
