/*
 * Paints a checkable button as a bevelled key with a lamp, leaving the latching itself to
 * QAbstractButton.
 */
#include "latching_button.h"

#include <QPainter>

namespace thermbench::ui {

LatchingButton::LatchingButton(QWidget* parent) : QAbstractButton(parent) {
    // This makes the button latch: each completed click flips isChecked().
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

void LatchingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // A press still held already looks down, but the lamp below follows isChecked() alone and
    // changes when the click completes.
    const bool down = isChecked() || isDown();
    painter.fillRect(r, down ? QColor(160, 160, 160) : QColor(212, 208, 200));
    // Bevel: light above-left when up, dark when latched down.
    painter.setPen(down ? QColor(64, 64, 64) : Qt::white);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(down ? Qt::white : QColor(64, 64, 64));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    // A lamp that lights while latched.
    const QRect lamp(r.center().x() - 5, r.center().y() - 5, 10, 10);
    painter.setPen(Qt::black);
    painter.setBrush(isChecked() ? QColor(0, 255, 0) : QColor(0, 96, 0));
    painter.drawEllipse(lamp);
}

}  // namespace thermbench::ui
