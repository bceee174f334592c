// The "Registers (click to read)" panel: one clickable name per register.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <array>

#include "basic_widgets.h"

namespace thermbench::ui {

class RegistersPanel : public QGroupBox {
    Q_OBJECT
  public:
    static constexpr int kCount = 6;

    explicit RegistersPanel(QWidget* parent = nullptr);

    ClickableLabel* label(int index) const { return labels_.at(index); }
    QPushButton* ainControlButton() const { return ainControl_; }

  signals:
    void registerClicked(int index);

  private:
    std::array<ClickableLabel*, kCount> labels_{};
    QPushButton* ainControl_;
};

}  // namespace thermbench::ui
