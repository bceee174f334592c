// The About box: modeless, one at a time, closed by OK, Enter or Escape.
#pragma once

#include <QDialog>
#include <QPushButton>

namespace thermbench::ui {

class frmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit frmAbout(QWidget* parent = nullptr);

    QPushButton* okButton() const { return cmdOK_; }

  private:
    QPushButton* cmdOK_;
};

}  // namespace thermbench::ui
