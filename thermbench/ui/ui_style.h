// Layout units, colours and fonts shared by the window's forms and panels.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace thermbench::ui {

// Layouts are drawn in twips; the window is laid out at 15 twips per pixel.
constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
inline QRect twipRect(int x, int y, int w, int h) {
    return {px(x), px(y), px(w), px(h)};
}
// Tab page positions count from the top of the tab control, strip included.
constexpr int kTabStripTwips = 420;
inline QRect pageRect(int x, int y, int w, int h) {
    return twipRect(x, y - kTabStripTwips, w, h);
}

inline const QColor kGreen{0, 255, 0};
inline const QColor kYellow{255, 255, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kBlue{0, 0, 255};
inline const QColor kDarkRed{192, 0, 0};
inline const QColor kDarkGreen{0, 64, 0};
// Unselected register labels: the workspace grey.
inline const QColor kNormalText{128, 128, 128};

inline const QString kFontFamily = QStringLiteral("Liberation Sans");
inline const QString kProgramTitle = QStringLiteral("KT410/20/30 Evaluation Software");

QFont uiFont(double points, bool bold = false);
void setTextColour(QWidget* widget, const QColor& colour);
QColor textColour(const QWidget* widget);
// Upper-case hex without prefix or leading zeros.
QString hexText(int value);

}  // namespace thermbench::ui
