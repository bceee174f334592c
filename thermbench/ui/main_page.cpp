#include "main_page.h"

#include <QPainter>
#include <suite_version.h>

#include "ui_style.h"

namespace thermbench::ui {

QPixmap boardPicture(QSize size) {
    QPixmap picture(size);
    picture.fill(QColor(0, 96, 48));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    // USB socket at the top, the three sensors below it, traces between them.
    p.setPen(QPen(QColor(200, 170, 60), 2));
    for (int i = 0; i < 3; ++i) {
        const double x = w * (0.25 + 0.25 * i);
        p.drawLine(QPointF(w * 0.5, h * 0.2), QPointF(x, h * 0.55));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(w * 0.38, h * 0.05, w * 0.24, h * 0.15));
    p.setBrush(QColor(30, 30, 30));
    p.setFont(uiFont(7, true));
    for (int i = 0; i < 3; ++i) {
        const QRectF chip(w * (0.15 + 0.25 * i), h * 0.55, w * 0.2, h * 0.14);
        p.setBrush(QColor(30, 30, 30));
        p.setPen(Qt::NoPen);
        p.drawRect(chip);
        if (chip.width() < 40) continue;  // too small to name
        p.setPen(Qt::white);
        p.drawText(chip, Qt::AlignCenter, QStringLiteral("KT4%1").arg((i + 1) * 10));
    }
    return picture;
}

MainPage::MainPage(QWidget* parent) : QWidget(parent) {
    auto* picture = new QLabel(this);
    picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    picture->setGeometry(pageRect(480, 960, 3015, 4035));
    picture->setPixmap(boardPicture(picture->contentsRect().size()));

    auto title = [this](const QString& text, int x, int y, int w, int h, double points, bool bold) {
        auto* l = new QLabel(text, this);
        l->setFont(uiFont(points, bold));
        setTextColour(l, kDarkGreen);
        l->setGeometry(pageRect(x, y, w, h));
        return l;
    };
    title(QStringLiteral("KT410/20/30"), 5160, 1200, 3165, 555, 24, true);
    label1_ = title(QStringLiteral("Evaluation"), 5160, 1680, 2445, 555, 24, true);
    label1_->setObjectName(QStringLiteral("Label1"));
    title(QStringLiteral("Software - USB"), 5160, 2160, 3930, 555, 24, true);
    title(QStringLiteral("Version:"), 5160, 3000, 1400, 375, 13.5, true);
    title(QStringLiteral(SUITE_VERSION), 6600, 3000, 1200, 375, 13.5, false);

    command3_ = new QPushButton(QStringLiteral("About"), this);
    command3_->setObjectName(QStringLiteral("Command3"));
    command3_->setGeometry(pageRect(7800, 4320, 1335, 375));
}

}  // namespace thermbench::ui
