// A two-state button that stays down when pressed and comes up on the next press.
#pragma once

#include <QAbstractButton>

namespace thermbench::ui {

class LatchingButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit LatchingButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {33, 25}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace thermbench::ui
