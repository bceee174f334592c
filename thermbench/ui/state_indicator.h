// The two-state picture indicator: false shows the green picture (OK), true the red one.
#pragma once

#include <QWidget>

namespace thermbench::ui {

class StateIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit StateIndicator(QWidget* parent = nullptr);
    void setState(bool state);
    bool state() const { return state_; }
    QSize sizeHint() const override { return {28, 28}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool state_ = false;
};

}  // namespace thermbench::ui
