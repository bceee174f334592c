// The "Write" panel: hex and decimal entries with their write buttons.
#pragma once

#include <QGroupBox>
#include <QLineEdit>

#include "basic_widgets.h"

namespace thermbench::ui {

class WritePanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit WritePanel(QWidget* parent = nullptr);

    QLineEdit* hexEntry() const { return text6_; }
    QLineEdit* decimalEntry() const { return text7_; }
    ColourButton* hexButton() const { return command4_; }
    ColourButton* decimalButton() const { return command5_; }

    // Enables both entries with the given typing limits, or disables them.
    void setEntries(bool enabled, int hexLimit, int decimalLimit);
    void setEntriesEnabled(bool enabled);

  private:
    QLineEdit* text6_;
    QLineEdit* text7_;
    EntryLengthValidator* hexLimit_;
    EntryLengthValidator* decimalLimit_;
    ColourButton* command4_;
    ColourButton* command5_;
};

}  // namespace thermbench::ui
