/*
 * Lays out the panel once in the constructor and afterwards changes only texts and visibility.
 * Positions are given in twips and go through twipRect or px. Digits, names and leader lines lie
 * in arrays indexed by bit number, so the later methods reach them directly. A click leaves the
 * panel as digitClicked(bit) without altering the digit; new digits appear when the owner calls
 * showBits or showNoBits.
 */
#include "read_write_panel.h"

#include <QPainter>

#include "hand_cursor.h"
#include "ui_style.h"

namespace thermbench::ui {

namespace {

// The row's width follows from its digits: 120 of margin, nine steps of 240, one digit of 255 and
// 120 of margin again give 2655.
constexpr int kRowX = 840;
constexpr int kRowY = 360;
constexpr int kRowWidth = 2655;
constexpr int kRowHeight = 495;
constexpr int kDigitWidth = 255;
constexpr int kNameHeight = 240;

// x is the left edge in panel coordinates. For a right-aligned name the text ends at x + width,
// and the leader line is attached there.
struct NamePlace {
    int x;
    int y;
    bool rightAligned;
    int width;
};

// Bits 9 to 4 stand at the left stepping down, 3 to 0 at the right stepping up.
constexpr NamePlace kNames[ReadWritePanel::kBits] = {
    {3600, 480, false, 700},   {3120, 960, false, 1100}, {2880, 1200, false, 1300},
    {2640, 1440, false, 1500}, {1440, 1680, true, 570},  {600, 1680, true, 660},
    {720, 1440, true, 660},    {480, 1200, true, 660},   {600, 960, true, 660},
    {360, 480, true, 540},
};

// Left edge of a digit in panel coordinates: bit 9 gives 960, bit 0 gives 3120. The digits
// themselves are children of the row, so their own geometry uses the same sum without kRowX.
int digitX(int bit) {
    return kRowX + 120 + 240 * (9 - bit);
}

}  // namespace

LeaderLine::LeaderLine(QPoint from, QPoint to, QWidget* parent) : QWidget(parent) {
    // The end points come in either order, hence normalized(); the extra pixel on each side keeps
    // both ends inside the widget.
    const QRect box = QRect(from, to).normalized().adjusted(-1, -1, 1, 1);
    setGeometry(box);
    // Painting happens in the widget's own coordinates, so the parent's points are shifted by the
    // box's corner.
    from_ = from - box.topLeft();
    to_ = to - box.topLeft();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LeaderLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(from_, to_);
}

ReadWritePanel::ReadWritePanel(QWidget* parent) : QGroupBox(QStringLiteral("Read/Write"), parent) {
    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("digitRow"));
    row->setGeometry(twipRect(kRowX, kRowY, kRowWidth, kRowHeight));
    row->setToolTip(QStringLiteral("Press any of these Digits to write to the KV900"));

    for (int bit = 0; bit < kBits; ++bit) {
        auto* d = new ClickableLabel(QStringLiteral("0"), row);
        d->setObjectName(QStringLiteral("bit%1").arg(bit));
        d->setFont(uiFont(21.75, true));
        setTextColour(d, kBlue);
        d->setAlignment(Qt::AlignCenter);
        d->setGeometry(twipRect(120 + 240 * (9 - bit), 0, kDigitWidth, kRowHeight));
        d->setToolTip(QStringLiteral("Click to change"));
        d->setCursor(handCursor());
        // bit is captured by value because the loop variable is gone by the time of the click.
        connect(d, &ClickableLabel::clicked, this, [this, bit] { emit digitClicked(bit); });
        digits_[bit] = d;

        const NamePlace& place = kNames[bit];
        auto* n = new QLabel(QStringLiteral("Bit %1").arg(bit), this);
        n->setObjectName(QStringLiteral("bitname"));
        n->setProperty("index", bit);
        n->setFont(uiFont(8.25));
        n->setAlignment((place.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        n->setGeometry(twipRect(place.x, place.y, place.width, kNameHeight));
        names_[bit] = n;

        // The name of bit 9 stands right beside its digit. lines_[9] therefore stays null, and
        // code that walks lines_ must skip it.
        if (bit == 9) continue;
        const QPoint digitBottom(px(digitX(bit) + kDigitWidth / 2), px(kRowY + kRowHeight));
        const int nameMiddle = px(place.y + kNameHeight / 2);
        QPoint from = digitBottom;
        QPoint to;
        // Only bit 0 comes here: its name's middle is at 480 + 120 = 600, above the row's bottom
        // at 855. Bit 8, at 1080, already gets a slanting line from under its digit.
        if (nameMiddle < from.y()) {
            // A name beside the row: a short line from the row's edge.
            from = QPoint(px(kRowX + kRowWidth), nameMiddle);
            to = QPoint(px(place.x) - 2, nameMiddle);
        } else if (place.rightAligned) {
            to = QPoint(px(place.x + place.width) + 2, nameMiddle);
        } else {
            to = QPoint(px(place.x) - 2, nameMiddle);
        }
        lines_[bit] = new LeaderLine(from, to, this);
        if (bit == 8) lines_[bit]->setObjectName(QStringLiteral("Line13"));
    }

    ssRibbon5_ = new LatchingButton(this);
    ssRibbon5_->setObjectName(QStringLiteral("SSRibbon5"));
    ssRibbon5_->setGeometry(twipRect(720, 2040, 495, 375));

    auto* labelPanel = new QFrame(this);
    labelPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    labelPanel->setGeometry(twipRect(1200, 2040, 2295, 375));
    // Nothing in this class changes the text later; the owner does so through continuousLabel().
    continuousLabel_ = new QLabel(QStringLiteral("Continuous Reading is Off"), labelPanel);
    continuousLabel_->setObjectName(QStringLiteral("continuous_reading_label"));
    continuousLabel_->setAlignment(Qt::AlignCenter);
    continuousLabel_->setGeometry(labelPanel->rect());
}

void ReadWritePanel::setBitNames(const BitNames& names) {
    // The length is passed along, so the names need no terminating null.
    for (int bit = 0; bit < kBits; ++bit)
        names_[bit]->setText(QString::fromLatin1(names[bit].data(), names[bit].size()));
}

void ReadWritePanel::showDigitsAbove(int highestBit) {
    // With 8, digit 9 disappears and digit 8 stays; with 7, both go. Bits 0 to 7 are never hidden.
    digits_[9]->setVisible(highestBit >= 9);
    names_[9]->setVisible(highestBit >= 9);
    digits_[8]->setVisible(highestBit >= 8);
    names_[8]->setVisible(highestBit >= 8);
    lines_[8]->setVisible(highestBit >= 8);
}

void ReadWritePanel::showBits(int value) {
    // Hidden digits are set too, and bits above 9 are ignored. For 0x105, digits 8, 2 and 0 show
    // "1".
    for (int bit = 0; bit < kBits; ++bit)
        digits_[bit]->setText((value >> bit) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

void ReadWritePanel::showNoBits() {
    // The digits still emit digitClicked, so its receiver has to handle a click while no value is
    // shown.
    for (int bit = 0; bit < kBits; ++bit)
        digits_[bit]->setText(QStringLiteral("-"));
}

}  // namespace thermbench::ui
