// thermbench: the evaluation program's window.
#include <suite_version.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_setup.h"
#include "cli.h"
#include "command_line.h"
#include "main_form.h"
#include "platform_failure.h"
#include "ui_style.h"

namespace {

using thermbench::ui::kExitNoDisplay;
using thermbench::ui::kExitUsb;

// While Qt opens its platform: a display that does not open is a fatal message, after which Qt
// would abort. Said our way, with its own exit status, instead.
bool openingPlatform = false;
const char* programName = "thermbench";
bool simulating = false;

std::vector<std::string> platformLog;

void platformMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Qt's messages quote arguments too (-platform NAME).
    std::fprintf(stderr, "%s\n", common::printable(message.toStdString(), true).c_str());
    if (!openingPlatform) return;
    platformLog.push_back(message.toStdString());
    if (type != QtFatalMsg) return;
    const std::string explained =
        thermbench::ui::explainPlatformFailure(platformLog, programName, simulating);
    std::fputs(common::printable(explained, true).c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
}

// Saves a picture of each tab, of the About box and of the control dialog, for the
// documentation. The "Visual Display" tab is shown running Easy Setup with the alarm on.
// False, with the picture named, when one cannot be saved.
bool saveScreenshots(thermbench::ui::MainForm& form, const QString& directory) {
    const char* names[] = {"main-tab.png", "read-write-tab.png", "visual-display-tab.png"};
    bool saved = true;
    const auto save = [&](QWidget& widget, const char* name) {
        const QString path = QDir(directory).filePath(QString::fromLatin1(name));
        if (saved && !widget.grab().save(path)) {
            std::fprintf(stderr, "thermbench: cannot save %s\n",
                         common::printable(path.toStdString()).c_str());
            saved = false;
        }
    };
    // The KT420 shows every register; its temperature shows all ten digits.
    form.readWritePage()->devicePanel()->list()->setCurrentIndex(1);
    form.UpDate_Device_Selection();
    for (int i = 0; i < 3; ++i) {
        form.tabs()->setCurrentIndex(i);
        if (i == 1) form.readWritePage()->SelectRegister(3);
        if (i == 2) {
            auto* page = form.visualDisplayPage();
            page->easySetupButton()->click();
            form.visualTimer()->stop();  // ticks are run here, one after another
            // OTI dragged below the room's temperature: the alarm comes on.
            auto* gauge = page->gauge();
            gauge->setCurrentElement(2);
            gauge->setValue(20);
            gauge->setCurrentElement(3);
            gauge->setValue(35);
            page->bargraph_move();
            // At the tick's own pace: the chart shows the time the readings were taken.
            QElapsedTimer clock;
            clock.start();
            for (int tick = 0; tick < 400 && !form.usbFailed(); ++tick) {
                form.monitorTickAndWait();
                while (clock.elapsed() < (tick + 1) * form.visualTimer()->interval())
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
        }
        QApplication::processEvents();
        save(form, names[i]);
    }
    form.openAbout();
    QApplication::processEvents();
    save(*form.aboutBox(), "about-box.png");
    form.openControl();
    QApplication::processEvents();
    if (form.controlDialog()) save(*form.controlDialog(), "control-dialog.png");
    return saved;
}

// Platforms with no one in front of them: a message box there would wait for ever.
bool unattendedPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

namespace {

// --load-firmware on board 0, the one the program opens: what is wrong, or empty.
std::string loadFirmware() {
    try {
        thermbench::BridgelinkBinding binding;
        bridgelink::BoardCalls calls;
        calls.vendorIORequest = binding.vendorIORequest();
        calls.loadFirmware = binding.loadFirmWare();
        calls.describeDevices = binding.describeDevices();
        bool loaded = false;
        return bridgelink::loadFirmwareIfUnprogrammed(calls, 0, loaded);
    } catch (const thermbench::BindingError& error) {
        return error.what();
    }
}

// What the program printed must have been written.
int flushedOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "thermbench: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("thermbench %s\n", SUITE_VERSION);
            return flushedOutput();
        }
    }
    auto line = thermbench::ui::parseCommandLine(argc, argv);
    if (line.help) {
        std::fputs(thermbench::ui::kUsage, stdout);
        return flushedOutput();
    }
    if (!line.error.empty()) {
        return common::usageError("thermbench", line.error);
    }
    if (line.screenshots && !QFileInfo(QString::fromStdString(*line.screenshots)).isDir()) {
        return common::usageError("thermbench", "--screenshots needs an existing folder, not '" +
                                                    *line.screenshots + "'");
    }
    const bool simulate = line.simulate;
    // The bridge library reads this when it is loaded at the first transfer.
    if (simulate) setenv("BRIDGELINK_SIM", "0", 1);

    // Without a display Qt would abort with a terse message; say what to do instead.
    if (const std::string missing = thermbench::ui::missingDisplay(line); !missing.empty()) {
        std::fprintf(stderr,
                     "thermbench: no display found (%s).\n"
                     "Run it under a virtual X server: xvfb-run -a %s%s\n",
                     missing.c_str(), argv[0], simulate ? " --simulate" : "");
        return kExitNoDisplay;
    }

    int qtArgc = static_cast<int>(line.qtArguments.size()) - 1;
    programName = argv[0];
    simulating = simulate;
    qInstallMessageHandler(platformMessages);
    openingPlatform = true;
    QApplication app(qtArgc, line.qtArguments.data());
    openingPlatform = false;
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("thermbench"));
    QApplication::setFont(thermbench::ui::uiFont(8.25));

    if (line.loadFirmware) {
        if (const std::string problem = loadFirmware(); !problem.empty()) {
            std::fprintf(stderr, "thermbench: %s\n", problem.c_str());
            QString detail = QString::fromStdString(problem);
            detail[0] = detail[0].toUpper();
            if (!unattendedPlatform())
                thermbench::ui::showUsbFailure(nullptr, detail + QLatin1Char('.'));
            return kExitUsb;
        }
    }

    thermbench::ui::MainForm::Hooks hooks;
    hooks.onUsbFailure = [](std::int16_t result) {
        std::fprintf(stderr, "thermbench: USB communication failed (result %d)\n", result);
        // A board that is present but cannot be opened: say so and how to fix it.
        const std::string diagnosis = thermbench::BridgelinkBinding().diagnosis();
        if (!diagnosis.empty()) std::fprintf(stderr, "thermbench: %s", diagnosis.c_str());
        QString detail = QString::fromStdString(diagnosis).trimmed();
        if (!detail.isEmpty()) detail[0] = detail[0].toUpper();
        if (!unattendedPlatform()) thermbench::ui::showUsbFailure(nullptr, detail);
        QCoreApplication::exit(kExitUsb);
    };
    hooks.warn = [](const QString& text) {
        QMessageBox::critical(QApplication::activeWindow(), thermbench::ui::kProgramTitle, text);
    };
    std::unique_ptr<thermbench::ui::MainForm> owner;
    try {
        owner = std::make_unique<thermbench::ui::MainForm>(std::move(hooks));
    } catch (const thermbench::BindingError& error) {
        std::fprintf(stderr, "thermbench: %s\n", error.what());
        return kExitUsb;
    }
    thermbench::ui::MainForm& form = *owner;
    if (form.usbFailed()) return kExitUsb;  // before the window shows

    if (line.screenshots) {
        // The pictures drive the window directly, outside its handlers' busy display.
        try {
            const bool saved = saveScreenshots(form, QString::fromStdString(*line.screenshots));
            return form.usbFailed() ? kExitUsb : saved ? 0 : 1;
        } catch (const thermbench::BoardBusy& busy) {
            std::fprintf(stderr, "thermbench: %s\n", busy.what());
            return kExitUsb;
        }
    }
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    form.move(screen.center() - form.rect().center());
    form.show();
    return QApplication::exec();
}
