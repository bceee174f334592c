/*
 * Draws a pointing hand from rounded rectangles and keeps it as one cursor shared by all callers.
 */
#include "hand_cursor.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace thermbench::ui {

namespace {

QPainterPath handOutline() {
    struct Piece {
        QRectF box;
        qreal radius;
    };
    // Index finger with its tip at the hot spot, three folded fingers, thumb and palm.
    const Piece pieces[] = {
        {{10.5, 2.5, 5, 16}, 2.5}, {{15.5, 10.5, 4, 10}, 2}, {{19.5, 11.5, 4, 9}, 2},
        {{23.5, 12.5, 4, 8}, 2},   {{5.5, 15.5, 7, 4}, 2},   {{8.5, 16.5, 19, 12}, 3},
    };
    QPainterPath hand;
    for (const auto& piece : pieces) {
        QPainterPath shape;
        shape.addRoundedRect(piece.box, piece.radius, piece.radius);
        // Uniting the pieces removes the edges inside the hand, so the pen traces one outline
        // around it.
        hand = hand.united(shape);
    }
    return hand;
}

QCursor drawHand() {
    // Two colours only: no antialiasing.
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawPath(handOutline().simplified());
    // The painter must let go of the pixmap before the cursor is made from it.
    painter.end();
    return QCursor(image, kHandHotX, kHandHotY);
}

}  // namespace

// The first call needs a running QApplication, because it creates a QPixmap; later calls return
// the same object.
const QCursor& handCursor() {
    static const QCursor cursor = drawHand();
    return cursor;
}

}  // namespace thermbench::ui
