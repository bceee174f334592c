// The "Control" dialog: the board's control byte as check boxes and a CONVST choice. It reads
// the byte once when it opens (writing nothing meanwhile) and rewrites it, read-modify-write, on
// every change the user makes.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

#include "program_state.h"
#include "usb_utils.h"

namespace thermbench::ui {

class frmControl : public QWidget {
    Q_OBJECT
  public:
    using Guard = std::function<void(const std::function<void()>&)>;
    // Reads the byte and fills the controls.
    frmControl(ProgramState& state, USB_Utils& usb, Guard guard, QWidget* parent = nullptr);

    bool controlsLoading() const { return ControlsLoading; }
    QCheckBox* box(const char* name) const;
    QRadioButton* option(const char* name) const;

  private:
    void load();
    // Re-reads the byte, applies the change and writes it back.
    void change(const std::function<int(int)>& apply);
    static void setOption(QRadioButton* option, QRadioButton* other, bool selected);
    void selectOption(QRadioButton* option, QRadioButton* other,
                      const std::function<int(int)>& apply);

    ProgramState& state_;
    USB_Utils& usb_;
    Guard guard_;
    bool ControlsLoading = false;
    QCheckBox* chkAin12_;
    QCheckBox* chkAin34_;
    QCheckBox* chkVrefExt30_;
    QCheckBox* chkVrefExt20_;
    QRadioButton* optConHi_;
    QRadioButton* optConVar_;
    QPushButton* cmdClose_;
};

}  // namespace thermbench::ui
