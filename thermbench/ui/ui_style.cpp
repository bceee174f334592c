/*
 * Builds the shared fonts, reads and sets widget text colours and formats numbers as hex;
 * textColour reads WindowText, one of the two palette roles setTextColour writes, so the two stay
 * a pair.
 */
#include "ui_style.h"

#include <QPalette>
#include <QWidget>

namespace thermbench::ui {

QFont uiFont(double points, bool bold) {
    QFont font(kFontFamily);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QColor textColour(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

QString hexText(int value) {
    return QString::number(value, 16).toUpper();
}

}  // namespace thermbench::ui
