"""OTI trip and hysteresis qualification, as a pytest file.

Drives the simulated temperature through OTI and back below Thyst and checks the live view's
over-temperature indicator and the sensor's alert output, in comparator and interrupt mode.
On the simulated board by default; ``pytest --kt4x0-device 0`` runs the indicator checks on a
real board (the alert-output checks need the simulated board, which can report its OTI pin).

    pytest examples/python/test_oti_qualification.py
"""

import time

import pytest

import kt4x0

THYST, OTI = 50.0, 70.0
CONVERSION = 0.15  # one conversion (100 ms) and some room


def settle(board: kt4x0.SimulatedBoard, celsius: float) -> None:
    board.simulation.temperature = celsius
    time.sleep(CONVERSION)


@pytest.fixture
def board(kt4x0_board: kt4x0.Board) -> kt4x0.SimulatedBoard:
    if not isinstance(kt4x0_board, kt4x0.SimulatedBoard):
        pytest.skip("needs the simulated board to set the temperature")
    return kt4x0_board


@pytest.mark.parametrize("model", ["KT410", "KT420", "KT430"])
def test_comparator_mode_trips_at_oti_and_releases_at_thyst(
    board: kt4x0.SimulatedBoard, model: str
) -> None:
    sensor = board.sensor(model)
    sensor.thyst, sensor.oti = THYST, OTI
    for celsius, active in [(30.0, False), (75.0, True), (60.0, True), (45.0, False)]:
        settle(board, celsius)
        # The output follows the temperature whatever is read meanwhile.
        assert board.simulation.alert(sensor) is active, celsius
        assert sensor.cycle().oti_active is active, celsius
        assert board.simulation.alert(sensor) is active, celsius


@pytest.mark.parametrize("model", ["KT410", "KT420", "KT430"])
def test_interrupt_mode_holds_each_event_until_a_register_is_read(
    board: kt4x0.SimulatedBoard, model: str
) -> None:
    sensor = board.sensor(model)
    sensor.thyst, sensor.oti = THYST, OTI
    sensor.write_register("config1", 0x02)  # interrupt mode
    settle(board, 30.0)
    sensor.read_register("temperature")
    assert board.simulation.alert(sensor) is False
    # Rising above OTI is an event: active until any register is read.
    settle(board, 75.0)
    assert board.simulation.alert(sensor) is True
    assert sensor.temperature == 75.0
    assert board.simulation.alert(sensor) is False
    # Falling below Thyst is the next event.
    settle(board, 45.0)
    assert board.simulation.alert(sensor) is True
    assert sensor.cycle().oti_active is False  # the indicator follows the temperature
    assert board.simulation.alert(sensor) is False


def test_the_pin_is_active_low_unless_the_polarity_bit_is_set(
    board: kt4x0.SimulatedBoard,
) -> None:
    sensor = board.sensor("KT420")
    sensor.thyst, sensor.oti = THYST, OTI
    settle(board, 75.0)
    assert board.simulation.alert_pin_high(sensor) is False
    sensor.write_register("config1", 0x04)  # active high
    time.sleep(CONVERSION)
    assert board.simulation.alert_pin_high(sensor) is True


@pytest.mark.parametrize("model", ["KT410", "KT420", "KT430"])
def test_exactly_at_the_setpoints_the_indicator_and_the_output_differ(
    board: kt4x0.SimulatedBoard, model: str
) -> None:
    """The live view's indicator trips at OTI (>=) and releases at Thyst (<=); the sensor's
    comparator trips only above OTI and releases only below Thyst."""
    sensor = board.sensor(model)
    sensor.thyst, sensor.oti = THYST, OTI
    settle(board, 30.0)
    sensor.cycle()
    settle(board, OTI)
    assert sensor.cycle().oti_active is True
    assert board.simulation.alert(sensor) is False
    settle(board, OTI + 0.25)
    assert board.simulation.alert(sensor) is True
    settle(board, THYST)
    assert sensor.cycle().oti_active is False
    assert board.simulation.alert(sensor) is True
    settle(board, THYST - 0.25)
    assert board.simulation.alert(sensor) is False
