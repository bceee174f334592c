"""kt4x0 on simulated boards: run by CTest with BRIDGELINK_SIM=0,1 and
BRIDGELINK_SIM_TEMP=30.25,60.5 (board 0 at 30.25 C, board 1 at 60.5 C)."""

import threading
import time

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
    assert [(b.device, b.location, b.usb_id, b.status) for b in listed] == [
        (0, "0-0", "04b4:8613", "usable"),
        (1, "0-1", "04b4:8613", "usable"),
    ]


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
    [("KT410", []), ("KT420", ["ain1", "ain2", "ain3", "ain4"]), ("KT430", ["ain"])],
)
def test_acquire_gives_a_structured_array(kt4x0_board, model, inputs):
    data = kt4x0_board.acquire(model, count=4, interval=0.05)
    assert data.dtype.names == ("elapsed", "temperature", "thyst", "oti", "oti_active", *inputs)
    assert data.shape == (4,)
    assert np.all(data["temperature"] == 30.25)
    steps = np.diff(data["elapsed"])
    assert np.all(steps > 0.03) and np.all(steps < 0.5)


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

    def run(board):
        sensor = board.sensor("KT420")
        for _ in range(20):
            sensor.cycle()

    start = time.monotonic()
    for board in boards:
        run(board)
    one_after_another = time.monotonic() - start
    threads = [threading.Thread(target=run, args=(board,)) for board in boards]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    side_by_side = time.monotonic() - start
    kt4x0_board.simulation.faults = ""
    # The GIL is released during every exchange: the two boards' waits overlap.
    assert side_by_side < 0.75 * one_after_another, (side_by_side, one_after_another)


def test_the_fixture_gives_each_test_a_power_on_board_a(kt4x0_board):
    kt4x0_board.sensor("KT420").oti = 50.0
    kt4x0_board.simulation.temperature = 99.0


def test_the_fixture_gives_each_test_a_power_on_board_b(kt4x0_board):
    assert kt4x0_board.sensor("KT420").oti == 80.0
    time.sleep(0.15)
    assert kt4x0_board.sensor("KT420").temperature == 30.25
