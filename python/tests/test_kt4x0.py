"""kt4x0 on simulated boards: run by CTest with BRIDGELINK_SIM=0,1 and
BRIDGELINK_SIM_TEMP=30.25,60.5 (board 0 at 30.25 C, board 1 at 60.5 C)."""

import builtins
import errno
import fcntl
import os
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import kt4x0


@pytest.fixture
def second_board():
    with kt4x0.open(1, simulate=True) as board:
        board.simulation.power_on()
        yield board
        board.simulation.faults = ""


def test_version_and_boards():
    assert kt4x0.__version__.count(".") == 2
    listed = kt4x0.boards()
    assert [(b.device, b.location, b.usb_id, b.serial, b.status) for b in listed] == [
        (0, "0-0", "04b4:8613", "SIM0", "usable"),
        (1, "0-1", "04b4:8613", "SIM1", "usable"),
    ]
    assert {(b.manufacturer, b.product) for b in listed} == {("bridgelink", "KT4x0 evaluation board")}


def test_a_board_is_opened_by_its_serial_number():
    with kt4x0.open("serial:SIM1", simulate=True) as board:
        assert board.sensor("KT410").temperature == 60.5
    with pytest.raises(kt4x0.TransferError, match="no usable board has the serial number SIM7"):
        kt4x0.open("serial:SIM7", simulate=True)
    for bad in ("serial:", "SIM1", "1"):
        with pytest.raises(ValueError, match="serial:TEXT"):
            kt4x0.open(bad, simulate=True)


def test_a_closed_board_refuses_calls():
    board = kt4x0.open(0, simulate=True)
    sensor = board.sensor("KT410")
    board.close()
    with pytest.raises(ValueError, match="closed"):
        sensor.temperature
    with pytest.raises(kt4x0.TransferError, match="no usable board 5"):
        kt4x0.open(5, simulate=True)


@pytest.mark.parametrize(
    "model, inputs",
    [("KT410", ()), ("KT420", (0.5, 1.0, 1.5, 2.0)), ("KT430", (1.25,))],
)
def test_values_of_each_sensor(kt4x0_board, model, inputs):
    sensor = kt4x0_board.sensor(model)
    assert sensor.temperature == 30.25
    assert (sensor.thyst, sensor.oti) == (75.0, 80.0)
    assert sensor.ain == inputs
    assert sensor.shutdown is False


def test_shutdown_keeps_the_other_bits(kt4x0_board):
    sensor = kt4x0_board.sensor("KT420")
    sensor.write_register("config1", 0x1A)  # interrupt mode, fault queue 4
    sensor.shutdown = True
    assert sensor.read_register("config1") == 0x1B
    sensor.shutdown = False
    assert sensor.read_register(1) == 0x1A


@pytest.mark.parametrize("celsius", [70.0, -0.5, 127.5, -128.0, 0.0])
def test_setpoints_round_trip(kt4x0_board, celsius):
    sensor = kt4x0_board.sensor("KT430")
    sensor.oti = celsius
    sensor.thyst = celsius
    assert (sensor.oti, sensor.thyst) == (celsius, celsius)


@pytest.mark.parametrize(
    "model, register, value",
    [
        ("KT420", "oti", 70.25),  # setpoints hold half degrees only
        ("KT420", "thyst", 128.0),
        ("KT420", "config1", 0x100),
        ("KT420", "oti", 0x4601),  # bits below the setpoint's field
        ("KT420", "oti", 0x10000),
        ("KT420", "temperature", 0x1900),  # read-only
        ("KT420", "adc", 0),
        ("KT410", "config2", 0),  # the KT410 has no such register
        ("KT420", "config1", -1),
    ],
)
def test_what_a_register_cannot_hold_raises_and_writes_nothing(kt4x0_board, model, register, value):
    sensor = kt4x0_board.sensor(model)
    before = sensor.dump()
    with pytest.raises(ValueError):
        if isinstance(value, float):
            setattr(sensor, register, value)
        else:
            sensor.write_register(register, value)
    assert sensor.dump() == before


def test_dump_decodes_every_register(kt4x0_board):
    dump = kt4x0_board.sensor("KT420").dump()
    assert list(dump) == ["temperature", "config1", "thyst", "oti", "adc", "config2"]
    assert dump["oti"]["setpoint_c"] == 80.0
    assert dump["config1"]["mode"] == "comparator"
    assert list(kt4x0_board.sensor("KT410").dump()) == ["temperature", "config1", "thyst", "oti"]


def test_a_fault_raises_transfer_error_naming_the_board(kt4x0_board):
    sensor = kt4x0_board.sensor("KT410")
    kt4x0_board.simulation.faults = "fail=1/1"
    with pytest.raises(kt4x0.TransferError, match="USB 0-0") as raised:
        sensor.temperature
    assert isinstance(raised.value, OSError)
    kt4x0_board.simulation.faults = ""
    assert sensor.temperature == 30.25
    with pytest.raises(ValueError, match="DURATION/PERIOD"):
        kt4x0_board.simulation.faults = "unplug=3ms"


def test_a_board_is_held_by_its_location(second_board):
    sensor = second_board.sensor("KT420")
    assert sensor.temperature == 60.5
    # Slot 1 present for 10 ms, then away for 240 ms: board 0 then answers to every index.
    second_board.simulation.faults = "unplug=240ms/250ms"
    time.sleep(0.03)
    with pytest.raises(kt4x0.TransferError, match="not there"):
        sensor.temperature  # never board 0's 30.25


def test_cycle_readings_and_oti_from_the_simulated_temperature(kt4x0_board):
    sensor = kt4x0_board.sensor("KT420")
    sensor.thyst, sensor.oti = 50.0, 70.0
    reading = sensor.cycle()
    assert (reading.temperature, reading.oti_active) == (30.25, False)
    assert reading.time.tzinfo is not None
    kt4x0_board.simulation.temperature = 75.0
    time.sleep(0.15)  # the next conversion
    assert sensor.cycle().oti_active is True
    assert kt4x0_board.simulation.alert(sensor) is True
    kt4x0_board.simulation.temperature = 60.0  # between the setpoints: still active
    time.sleep(0.15)
    assert sensor.cycle().oti_active is True
    kt4x0_board.simulation.set_temperature("KT420", 45.0)  # below Thyst: released
    time.sleep(0.15)
    assert sensor.cycle().oti_active is False
    assert kt4x0_board.simulation.alert("KT420") is False


@pytest.mark.parametrize(
    "model, inputs",
    [("KT410", []), ("KT420", ["ain1_v", "ain2_v", "ain3_v", "ain4_v"]), ("KT430", ["ain_v"])],
)
def test_acquire_gives_a_structured_array(kt4x0_board, model, inputs):
    before = np.datetime64(time.time_ns(), "ns")
    data = kt4x0_board.acquire(model, count=4, interval=0.05)
    fields = ("time", "seconds", "temperature_c", "thyst_c", "oti_c", "oti_active", *inputs)
    assert data.dtype.names == fields
    assert data.dtype["temperature_c"] == np.float64
    assert data.shape == (4,)
    assert np.all(data["temperature_c"] == 30.25)
    steps = np.diff(data["seconds"])
    assert np.all(steps > 0.03) and np.all(steps < 0.5)
    # Absolute times in UTC, in step with the elapsed seconds.
    assert before - np.timedelta64(1, "s") <= data["time"][0] <= before + np.timedelta64(5, "s")
    gaps = np.diff(data["time"]).astype("f8") / 1e9
    assert np.allclose(gaps, steps, atol=0.01)
    assert kt4x0_board.acquire(model, duration=0.2, interval=0.05).shape == (4,)


def test_an_acquisition_that_breaks_keeps_the_rows_taken(kt4x0_board):
    sensor = kt4x0_board.sensor("KT410")
    # Present for 100 ms, then gone: a few cycles arrive before the fault.
    kt4x0_board.simulation.faults = "unplug=400ms/500ms"
    with pytest.raises(kt4x0.TransferError) as raised:
        kt4x0_board.acquire(sensor, count=50, interval=0.02)
    partial = raised.value.partial
    assert 0 < len(partial) < 50
    assert partial.dtype.names[:3] == ("time", "seconds", "temperature_c")
    assert np.all(partial["temperature_c"] == 30.25)


def test_readings_convert_without_warnings(kt4x0_board):
    reading = kt4x0_board.sensor("KT430").cycle()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        stamp = reading.time64
    assert abs(stamp - np.datetime64(time.time_ns(), "ns")) < np.timedelta64(5, "s")
    flat = reading.as_dict()
    assert list(flat) == [
        "time", "seconds", "temperature_c", "thyst_c", "oti_c", "oti_active", "ain_v"
    ]
    assert flat["ain_v"] == 1.25


def test_watch_is_a_generator_a_script_can_stop(kt4x0_board):
    readings = []
    for reading in kt4x0_board.watch("KT410", interval=0.05):
        readings.append(reading)
        if len(readings) == 3:
            break
    assert [r.temperature for r in readings] == [30.25] * 3
    assert readings[0].elapsed < readings[1].elapsed < readings[2].elapsed
    assert len(list(kt4x0_board.watch("KT430", interval=0.05, count=2))) == 2


def test_two_boards_on_two_threads_run_side_by_side(kt4x0_board, second_board):
    boards = [kt4x0_board, second_board]
    for board in boards:
        board.simulation.faults = "latency=2ms"
    spans = {0: [], 1: []}

    def run(index):
        sensor = boards[index].sensor("KT420")
        for _ in range(10):
            start = time.monotonic()
            sensor.cycle()
            spans[index].append((start, time.monotonic()))

    threads = [threading.Thread(target=run, args=(i,)) for i in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # The GIL is released during every exchange: one board's cycle runs while the other's does.
    overlapping = sum(
        1 for a0, a1 in spans[0] for b0, b1 in spans[1] if a0 < b1 and b0 < a1
    )
    assert overlapping > 0, spans


def test_two_handles_on_one_board_never_undo_each_others_writes(kt4x0_board):
    """One handle runs monitoring cycles (select a channel, read, restore Configuration 1), the
    other writes and reads back Configuration 1: no read-back shows the cycle's channel, no write
    is lost."""
    other = kt4x0.open(0, simulate=True)
    stop = threading.Event()
    errors = []

    def cycles():
        sensor = kt4x0_board.sensor("KT420")
        while not stop.is_set():
            sensor.cycle()

    worker = threading.Thread(target=cycles)
    worker.start()
    try:
        sensor = other.sensor("KT420")
        for i in range(300):
            value = 0x1A if i % 2 else 0x18  # interrupt mode or not; fault queue 4
            sensor.write_register("config1", value)
            back = sensor.read_register("config1")
            if back != value:
                errors.append((value, back))
    finally:
        stop.set()
        worker.join()
        other.close()
    assert errors == []


def test_a_second_ctrl_c_stops_a_long_cycle_at_once(kt4x0_board):
    kt4x0_board.simulation.faults = "latency=50ms"  # about 1.7 s for a KT420 cycle

    def interrupt_twice():
        for _ in range(2):
            time.sleep(0.2)
            os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=interrupt_twice)
    start = time.monotonic()
    sender.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in kt4x0_board.watch("KT420", interval=0.1):
            pass
    stopped = time.monotonic() - start
    sender.join()
    assert stopped < 1.2, stopped  # well before the first cycle's end
    kt4x0_board.simulation.faults = ""
    assert kt4x0_board.sensor("KT410").temperature == 30.25  # the board is still usable


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda b: b.sensor("KT420").read_register(1.0), TypeError, "register"),
        (lambda b: b.sensor("KT420").read_register(None), TypeError, "register"),
        (lambda b: b.sensor("KT420").write_register("oti", 1.5), TypeError, "value"),
        (lambda b: setattr(b, "control_byte", 1.5), TypeError, "control_byte"),
        (lambda b: b.acquire("KT410", count=2.5), TypeError, "count"),
        (lambda b: b.acquire("KT410"), TypeError, "count or duration"),
        (lambda b: b.acquire("KT410", count=-1), ValueError, "count"),
        (lambda b: b.watch("KT410", interval=-1), ValueError, "interval"),
        (lambda b: b.watch("KT410", interval="1"), TypeError, "interval"),
        (lambda b: b.watch(42), TypeError, "sensor"),
        (lambda b: setattr(b.simulation, "faults", None), TypeError, "faults"),
        (lambda b: setattr(b.simulation, "temperature", "hot"), TypeError, "temperature"),
        (lambda b: kt4x0.open(-1, simulate=True), ValueError, "device"),
        (lambda b: kt4x0.open(0.0, simulate=True), TypeError, "device"),
    ],
)
def test_bad_arguments_raise_at_the_call_naming_the_argument(kt4x0_board, call, error, words):
    with pytest.raises(error, match=words):
        call(kt4x0_board)


def test_errors_carry_what_a_python_user_expects(kt4x0_board, second_board, tmp_path):
    # A simulated board gone is not a missing cable: no command-line advice.
    second_board.simulation.faults = "unplug=240ms/250ms"
    time.sleep(0.03)
    with pytest.raises(kt4x0.TransferError) as raised:
        second_board.sensor("KT410").temperature
    assert "--simulate" not in str(raised.value)
    second_board.simulation.faults = ""
    # A board held by another program: EBUSY.
    lock_dir = os.environ.get("BRIDGELINK_LOCK_DIR", "/run/lock")
    # The simulated board is this process's own, and so is its lock file.
    own = f"bridgelink-board-sim{os.getpid()}-0-0.lock"
    with builtins.open(os.path.join(lock_dir, own), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(kt4x0.BoardBusy) as busy:
            kt4x0_board.sensor("KT410").temperature
    assert busy.value.errno == errno.EBUSY


def test_simulation_reports_the_boards_state_to_every_handle(kt4x0_board):
    other = kt4x0.open(0, simulate=True)
    kt4x0_board.simulation.temperature = 75.0
    kt4x0_board.simulation.faults = "fail=1/1000; latency=1ms"
    kt4x0_board.simulation.set_temperature("KT420", 90.5)
    assert other.simulation.temperature == 75.0
    assert other.simulation.faults == "fail=1/1000; latency=1ms"
    assert other.simulation.sensor_temperature("KT420") == 90.5
    assert other.simulation.sensor_temperature("KT410") is None
    assert "temperature=75.0" in repr(other.simulation)
    kt4x0_board.simulation.temperature = None
    assert other.simulation.temperature is None
    other.close()


def test_a_test_that_closes_the_fixture_closes_only_its_own_handle_a(kt4x0_board):
    with kt4x0_board as board:
        assert board.sensor("KT410").oti == 80.0
    with pytest.raises(ValueError, match="closed"):
        kt4x0_board.sensor("KT410").temperature


def test_a_test_that_closes_the_fixture_closes_only_its_own_handle_b(kt4x0_board):
    assert kt4x0_board.sensor("KT410").oti == 80.0


def test_the_fixture_gives_each_test_a_power_on_board_a(kt4x0_board):
    kt4x0_board.sensor("KT420").oti = 50.0
    kt4x0_board.simulation.temperature = 99.0


def test_the_fixture_gives_each_test_a_power_on_board_b(kt4x0_board):
    assert kt4x0_board.sensor("KT420").oti == 80.0
    time.sleep(0.15)
    assert kt4x0_board.sensor("KT420").temperature == 30.25
