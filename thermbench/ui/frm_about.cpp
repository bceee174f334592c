/*
 * Builds a fixed-size box with a board picture, a description, the version and an OK button, all
 * placed by hand.
 */
#include "frm_about.h"

#include <suite_version.h>
#include <QFrame>
#include <QLabel>

#include "main_page.h"
#include "ui_style.h"

namespace thermbench::ui {

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About the KT410/20/30 Evaluation Software"));
    // Closing deletes the dialog, by OK as well, since accept() honours this attribute. It
    // therefore has to be created with new, and a pointer kept elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(340, 226);

    auto* picture = new QLabel(this);
    picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    picture->setGeometry(10, 10, 80, 160);
    // Frame and geometry are set first because contentsRect depends on both: with a frame one
    // pixel wide, 80 x 160 leaves 78 x 158 for the picture.
    picture->setPixmap(boardPicture(picture->contentsRect().size()));

    auto* description = new QLabel(
        QStringLiteral("This software allows the user to read and write to the KT410/20/30 "
                       "connected to the USB port."),
        this);
    description->setObjectName(QStringLiteral("lblDescription"));
    description->setWordWrap(true);
    description->setGeometry(102, 10, 228, 60);

    auto* notices = new QLabel(
        QStringLiteral("Version " SUITE_VERSION "\nWritten by the evaluation board team.\n"
                       "Provided as is, for evaluating the sensors only."),
        this);
    notices->setWordWrap(true);
    notices->setGeometry(102, 76, 228, 90);

    // Etched separator: a dark line with a white one below it.
    auto* dark = new QFrame(this);
    dark->setGeometry(8, 178, 324, 1);
    dark->setStyleSheet(QStringLiteral("background-color: #808080;"));
    auto* light = new QFrame(this);
    light->setGeometry(8, 179, 324, 1);
    light->setStyleSheet(QStringLiteral("background-color: #ffffff;"));

    cmdOK_ = new QPushButton(QStringLiteral("OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    // Leaves 10 pixels to the right and below: 250 + 80 + 10 = 340 and 190 + 26 + 10 = 226, the
    // size fixed above.
    cmdOK_->setGeometry(250, 190, 80, 26);
    // The default button is the one Enter presses.
    cmdOK_->setDefault(true);
    cmdOK_->setAutoDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace thermbench::ui
