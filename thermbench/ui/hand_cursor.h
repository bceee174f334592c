// The pointing hand shown where something can be clicked or dragged.
#pragma once

#include <QCursor>

namespace thermbench::ui {

constexpr int kHandHotX = 13;
constexpr int kHandHotY = 3;

// Drawn once on first use: 32 x 32, black outline on white, the rest transparent.
const QCursor& handCursor();

}  // namespace thermbench::ui
