/*
 * Draws a vertical scale with a level bar, a limits range and two sliders, and lets the user drag
 * the sliders. The setters and getters work on the element picked by setCurrentElement, while
 * painting and dragging address elements by number: 0 holds the limits, 2 and 3 are the sliders.
 * yForValue and valueForY convert between degrees and pixel rows for both. A drag runs from press
 * through move to release and ends in a single changed() if the value moved.
 */
#include "linear_gauge.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui_style.h"

namespace thermbench::ui {

namespace {

constexpr int kCaptionHeight = 18;
constexpr int kBottomMargin = 8;
constexpr int kTrackLeft = 26;
constexpr int kTrackWidth = 12;
constexpr int kGrab = 6;  // pixels around a slider that pick it up
const QColor kThystColour{0, 0, 255};
const QColor kOtiColour{255, 0, 0};

}  // namespace

LinearGauge::LinearGauge(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events arrive only while a button is held, and mouseMoved would stay
    // silent as the pointer hovers.
    setMouseTracking(true);
    setToolTip(QStringLiteral("Drag the sliders to change the limits"));
}

double LinearGauge::clamp(double v) {
    return std::clamp(v, kScaleLow, kScaleHigh);
}

void LinearGauge::setCurrentElement(int element) {
    // A number out of range is ignored and the previous element stays current.
    if (element >= 0 && element < kElements) current_ = element;
}

void LinearGauge::setValue(double value) {
    elements_[current_].value = clamp(value);
    update();
}
double LinearGauge::value() const {
    return elements_[current_].value;
}
void LinearGauge::setUpperLimit(double value) {
    elements_[current_].upper = clamp(value);
    update();
}
double LinearGauge::upperLimit() const {
    return elements_[current_].upper;
}
void LinearGauge::setLowerLimit(double value) {
    elements_[current_].lower = clamp(value);
    update();
}
double LinearGauge::lowerLimit() const {
    return elements_[current_].lower;
}
void LinearGauge::setDraggable(bool draggable) {
    // Nothing is repainted, because draggable does not affect the drawing.
    elements_[current_].draggable = draggable;
}
bool LinearGauge::draggable() const {
    return elements_[current_].draggable;
}

void LinearGauge::setLevel(float level) {
    // Kept as given; yForValue clamps it when the bar is drawn.
    level_ = level;
    update();
}
void LinearGauge::setCaption(const QString& caption) {
    caption_ = caption;
    update();
}

int LinearGauge::scaleTop() const {
    return kCaptionHeight + 6;
}
int LinearGauge::scaleBottom() const {
    return height() - kBottomMargin;
}

int LinearGauge::yForValue(double value) const {
    // The fraction of the scale is measured up from the bottom, since rows grow downwards. In a
    // gauge 232 pixels high the scale runs from row 24 to 224, so a quarter of the range lands on
    // 224 - 50 = 174.
    const double f = (clamp(value) - kScaleLow) / (kScaleHigh - kScaleLow);
    return static_cast<int>(std::lround(scaleBottom() - f * (scaleBottom() - scaleTop())));
}

double LinearGauge::valueForY(int y) const {
    // The inverse of yForValue: row 174 in that gauge gives 0.25 again. Doubling, rounding and
    // halving makes the half-degree steps: 23.3 becomes 46.6, then 47, then 23.5. Rows beyond the
    // scale give its nearest end.
    const double f = double(scaleBottom() - y) / (scaleBottom() - scaleTop());
    // Drags move in half degrees, the setpoint registers' step.
    return clamp(std::round((kScaleLow + f * (kScaleHigh - kScaleLow)) * 2.0) / 2.0);
}

void LinearGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    p.setPen(QColor(64, 64, 64));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    // Caption above the scale.
    p.setFont(uiFont(8.25, true));
    p.drawText(QRect(0, 2, width(), kCaptionHeight), Qt::AlignCenter, caption_);

    const QRect track(kTrackLeft, scaleTop(), kTrackWidth, scaleBottom() - scaleTop());
    p.fillRect(track, Qt::white);
    // Range between the limits of marker 0.
    const int up = yForValue(elements_[0].upper), low = yForValue(elements_[0].lower);
    // The limits may be set in either order, hence the smaller row as top and the absolute
    // difference as height.
    p.fillRect(QRect(kTrackLeft - 4, std::min(up, low), 3, std::abs(low - up)),
               QColor(255, 200, 0));
    // Level from the bottom of the scale.
    const int levelY = yForValue(level_);
    p.fillRect(QRect(kTrackLeft + 2, levelY, kTrackWidth - 4, scaleBottom() - levelY),
               QColor(0, 160, 0));
    // The outline comes after the white track and the level bar, so neither covers it.
    p.setPen(Qt::black);
    p.drawRect(track);

    // Ticks every 20 degrees with figures on the left.
    p.setFont(uiFont(6));
    for (int t = -40; t <= 120; t += 20) {
        const int y = yForValue(t);
        p.drawLine(kTrackLeft - 1, y, kTrackLeft - 5, y);
        p.drawText(QRect(0, y - 6, kTrackLeft - 6, 12), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(t));
    }

    // Sliders: triangles on the right pointing at their values.
    for (int e = 2; e < kElements; ++e) {
        // Elements 0 and 1 get no triangle; the loop starts at 2.
        const int y = yForValue(elements_[e].value);
        const int x = kTrackLeft + kTrackWidth + 1;
        QPainterPath path;
        path.moveTo(x, y);
        path.lineTo(x + 12, y - 6);
        path.lineTo(x + 12, y + 6);
        path.closeSubpath();
        p.fillPath(path, e == 2 ? kThystColour : kOtiColour);
        p.setPen(Qt::black);
        p.drawPath(path);
    }
}

void LinearGauge::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int y = event->position().toPoint().y();
    // The OTI slider wins when both sit on the same row.
    for (int e : {3, 2}) {
        // Height decides: a slider at row 100 is picked up from row 94 to 106, anywhere to the
        // right of the track's left edge.
        if (elements_[e].draggable && std::abs(yForValue(elements_[e].value) - y) <= kGrab &&
            event->position().x() > kTrackLeft) {
            dragging_ = e;
            moved_ = false;
            return;
        }
    }
}

void LinearGauge::mouseMoveEvent(QMouseEvent* event) {
    // Sent for every move, dragging or not, before the drag is handled.
    emit mouseMoved(event->buttons(), event->modifiers(), event->position().toPoint());
    if (dragging_ < 0) return;
    const double v = valueForY(event->position().toPoint().y());
    // The slider takes the pointer's own row, without keeping the offset from where it was
    // grabbed. Moves within the same half degree change nothing and cause no repaint.
    if (v != elements_[dragging_].value) {
        elements_[dragging_].value = v;
        moved_ = true;
        update();
    }
}

void LinearGauge::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragging_ < 0) return;
    const int element = dragging_;
    // The drag is over before changed() is sent, so a slot that comes back to the gauge finds none
    // in progress.
    dragging_ = -1;
    // A press and release that left the value alone sends nothing and keeps the current element.
    if (!moved_) return;
    // One notification per drag, with the dragged element current.
    current_ = element;
    emit changed();
}

void LinearGauge::leaveEvent(QEvent*) {
    emit mouseLeft();
}

}  // namespace thermbench::ui
