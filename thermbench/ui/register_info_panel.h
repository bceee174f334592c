// The "Register Information" panel: name, pointer and value of the register last read.
#pragma once

#include <QGroupBox>
#include <QLabel>

namespace thermbench::ui {

class RegisterInfoPanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit RegisterInfoPanel(QWidget* parent = nullptr);

    void showName(const QString& name) { name_->setText(name); }
    void showAddress(const QString& text) { address_->setText(text); }
    void showValue(int value);
    // Until the register is read: no value, rather than the last register's.
    void showNotRead(const QString& why);

  private:
    QLabel* name_;
    QLabel* address_;
    QLabel* hexValue_;
    QLabel* decValue_;
};

}  // namespace thermbench::ui
