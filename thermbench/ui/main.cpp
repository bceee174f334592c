// thermbench: the evaluation program's window.
#include <suite_version.h>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "main_form.h"
#include "ui_style.h"

namespace {

const char* const kUsage =
    "Usage: thermbench [--simulate]\n"
    "\n"
    "Reads and writes the registers of the KT410, KT420 and KT430 sensors on the USB\n"
    "evaluation board, switches their conversion mode and takes single readings.\n"
    "\n"
    "Options:\n"
    "  --simulate   plug one simulated board before the first transfer, instead of\n"
    "               talking to a real board\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "Without a display, run it under xvfb-run, e.g. xvfb-run -a thermbench --simulate.\n"
    "Exit status: 0 when the window is closed, 1 when USB communication failed,\n"
    "2 for a usage error.\n";

constexpr int kExitUsb = 1;
constexpr int kExitUsage = 2;

// Saves a picture of each tab, of the About box and of the control dialog, for the
// documentation. The "Visual Display" tab is shown running Easy Setup with the alarm on.
void saveScreenshots(thermbench::ui::MainForm& form, const QString& directory) {
    const char* names[] = {"main-tab.png", "read-write-tab.png", "visual-display-tab.png"};
    const auto path = [&](const char* name) {
        return QDir(directory).filePath(QString::fromLatin1(name));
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
            for (int tick = 0; tick < 400 && !form.usbFailed(); ++tick)
                form.MonitorTick();
        }
        QApplication::processEvents();
        form.grab().save(path(names[i]));
    }
    form.openAbout();
    QApplication::processEvents();
    form.aboutBox()->grab().save(path("about-box.png"));
    form.openControl();
    QApplication::processEvents();
    if (form.controlDialog()) form.controlDialog()->grab().save(path("control-dialog.png"));
}

}  // namespace

int main(int argc, char** argv) {
    bool simulate = false;
    const char* screenshots = nullptr;  // undocumented: for the README's pictures
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("thermbench %s\n", SUITE_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--simulate")) {
            simulate = true;
        } else if (!std::strcmp(argv[i], "--screenshots") && i + 1 < argc) {
            screenshots = argv[++i];
        } else {
            std::fprintf(stderr, "thermbench: unknown argument '%s'\nTry 'thermbench --help'.\n",
                         argv[i]);
            return kExitUsage;
        }
    }
    // The bridge library reads this when it is loaded at the first transfer.
    if (simulate) setenv("BRIDGELINK_SIM", "0", 1);

    // Without a display Qt would abort with a terse message; say what to do instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "thermbench: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it under a virtual X server: xvfb-run -a %s%s\n",
                     argv[0], simulate ? " --simulate" : "");
        return kExitUsb;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("thermbench"));
    QApplication::setFont(thermbench::ui::uiFont(8.25));

    thermbench::ui::MainForm::Hooks hooks;
    hooks.onUsbFailure = [](std::int16_t result) {
        std::fprintf(stderr, "thermbench: USB communication failed (result %d)\n", result);
        // A board that is present but cannot be opened: say so and how to fix it.
        const std::string diagnosis = thermbench::BridgelinkBinding().diagnosis();
        if (!diagnosis.empty()) std::fprintf(stderr, "thermbench: %s", diagnosis.c_str());
        QString detail = QString::fromStdString(diagnosis).trimmed();
        if (!detail.isEmpty()) detail[0] = detail[0].toUpper();
        thermbench::ui::showUsbFailure(nullptr, detail);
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

    if (screenshots) {
        saveScreenshots(form, QString::fromLocal8Bit(screenshots));
        return form.usbFailed() ? kExitUsb : 0;
    }
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    form.move(screen.center() - form.rect().center());
    form.show();
    return QApplication::exec();
}
