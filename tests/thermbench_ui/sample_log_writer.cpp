// Writes a KT420 log through the program's window on the simulated board, for the spreadsheet
// check: header, then three lines at -5.5 C with Ain1 0.63 V and Ain4 2.5 V.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "main_form.h"
#include "simboard/board.h"
#include "simboard/usb_bus.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sample_log_writer FILE.xls\n", stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv(simboard::UsbBus::kBoardsVariable, "", 1);
    QApplication app(argc, argv);
    auto board = std::make_shared<simboard::Board>();
    double now = 1.0;
    board->setClock([&now] { return now; });
    board->ambient().fix(-5.5);
    board->powerOn();
    board->setSourceVolts(simboard::SensorModel::KT420, 1, 0.625);
    board->setSourceVolts(simboard::SensorModel::KT420, 2, 0.0);
    board->setSourceVolts(simboard::SensorModel::KT420, 3, 0.0);
    board->setSourceVolts(simboard::SensorModel::KT420, 4, 2.5);
    simboard::UsbBus::process().plug(0, board);

    double timeOfDay = 12 * 3600.0;
    thermbench::ui::MainForm::Hooks hooks;
    hooks.onUsbFailure = [](std::int16_t) { std::exit(1); };
    hooks.chooseLogFile = [&] { return QString::fromLocal8Bit(argv[1]); };
    hooks.message = [](const QString& title, const QString& text, bool) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::exit(1);
    };
    hooks.timeOfDay = [&] { return timeOfDay; };
    thermbench::ui::MainForm form(std::move(hooks));
    auto* list = form.readWritePage()->devicePanel()->list();
    list->setCurrentIndex(1);
    emit list->activated(1);
    auto* log = form.visualDisplayPage()->logPanel();
    log->MakeNewLog();
    // One reading per line: the log writes only cycles that ran.
    for (int line = 0; line < 3; ++line, timeOfDay += 1.0) {
        now += 1.0;
        form.monitorTickAndWait();
        log->LogTick();
    }
    return 0;
}
