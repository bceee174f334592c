/*
 * Paints a round lamp from one stored flag: setState records a change and requests a repaint, and
 * paintEvent later picks the colour from it.
 */
#include "state_indicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace thermbench::ui {

StateIndicator::StateIndicator(QWidget* parent) : QWidget(parent) {}

void StateIndicator::setState(bool state) {
    if (state_ == state) return;
    state_ = state;
    update();
}

void StateIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a pixel each side for the outline: at 28 by 28 the lamp is 26 wide, from (1, 1).
    const int side = std::min(width(), height()) - 2;
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor colour = state_ ? QColor(255, 0, 0) : QColor(0, 255, 0);
    // A lit lamp: bright centre, darker rim.
    QRadialGradient glow(lamp.center() - QPointF(side / 6.0, side / 6.0), side / 1.6);
    glow.setColorAt(0, colour.lighter(170));
    // Beyond the gradient's radius, at the lower right rim, this colour simply continues.
    glow.setColorAt(1, colour.darker(160));
    p.setBrush(glow);
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(lamp);
}

}  // namespace thermbench::ui
