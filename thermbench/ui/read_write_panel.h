// The "Read/Write" panel: the register's bits as large digits with their names, and the
// switch for continuous re-reading.
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <array>

#include "basic_widgets.h"
#include "latching_button.h"
#include "register_model.h"

namespace thermbench::ui {

// A thin line from a digit to its bit name; clicks pass through it.
class LeaderLine : public QWidget {
    Q_OBJECT
  public:
    LeaderLine(QPoint from, QPoint to, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPoint from_;
    QPoint to_;
};

class ReadWritePanel : public QGroupBox {
    Q_OBJECT
  public:
    static constexpr int kBits = 10;

    explicit ReadWritePanel(QWidget* parent = nullptr);

    ClickableLabel* digit(int bit) const { return digits_.at(bit); }
    QLabel* bitName(int bit) const { return names_.at(bit); }
    LatchingButton* continuousSwitch() const { return ssRibbon5_; }
    QLabel* continuousLabel() const { return continuousLabel_; }

    void setBitNames(const BitNames& names);
    // Digit 9 shows only for the ten-bit registers, digit 8 also for the setpoints.
    void showDigitsAbove(int highestBit);
    // Each digit shows "1" or "0" for its bit of value.
    void showBits(int value);
    // Digits that stand for no value: the register was not read.
    void showNoBits();

  signals:
    void digitClicked(int bit);

  private:
    std::array<ClickableLabel*, kBits> digits_{};
    std::array<QLabel*, kBits> names_{};
    std::array<LeaderLine*, kBits> lines_{};  // none for bit 9
    LatchingButton* ssRibbon5_;
    QLabel* continuousLabel_;
};

}  // namespace thermbench::ui
