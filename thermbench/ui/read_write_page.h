// The "Read/Write" tab: the register workbench of the chosen sensor. Owns its panels and the
// routines that read, show and write the selected register.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "device_panel.h"
#include "link_new_com_port.h"
#include "power_management_panel.h"
#include "program_state.h"
#include "read_write_panel.h"
#include "register_info_panel.h"
#include "registers_panel.h"
#include "write_panel.h"

namespace thermbench::ui {

class ReadWritePage : public QWidget {
    Q_OBJECT
  public:
    // Shows a rejected entry's message to the user.
    using Warning = std::function<void(const QString& text)>;
    // Runs a handler's transfers; a failed transfer ends the handler there.
    using Guard = std::function<void(const std::function<void()>&)>;

    ReadWritePage(ProgramState& state, LinkNewComPort& link, Warning warn, Guard guard,
                  QWidget* parent = nullptr);

    DevicePanel* devicePanel() const { return device_; }
    RegistersPanel* registersPanel() const { return registers_; }
    PowerManagementPanel* powerPanel() const { return power_; }
    RegisterInfoPanel* infoPanel() const { return info_; }
    QTimer* rereadTimer() const { return timer3_; }

    void SelectRegister(int index);
    void RefreshRegisterDisplay();
    void ShowRegisterBits();
    void ShowRegisterNumbers();
    void ToggleContinuousReading();
    void ToggleBit(int bit);
    void WriteFromHex();
    void WriteFromDecimal();
    void ResolveSelectedRegister();
    void colourRegisterLabel(int index, const QColor& colour);

    // Conversion mode: clears or sets ShtDwn by read-modify-write of Configuration 1.
    void powerUp();
    void powerDown();
    void singleRead();
    // The option's sequence and the Single Read button that goes with it.
    void runPowerOption(bool down);
    // Shows the sensor's recorded mode; an option that becomes selected runs its sequence.
    void showPowerOption(bool down);

  private:
    void rejectEntries(ColourButton* button);
    // True, after telling the user why, when the selected register cannot hold the raw value.
    bool refusedByRegister(int value);
    // The largest value the selected register holds: 0xFF for the configuration registers.
    int selectedRegisterLimit() const;
    void writeEntryValue(int value);

    ProgramState& state_;
    LinkNewComPort& link_;
    Warning warn_;
    Guard guard_;
    ReadWritePanel* bits_;
    WritePanel* write_;
    RegisterInfoPanel* info_;
    PowerManagementPanel* power_;
    DevicePanel* device_;
    RegistersPanel* registers_;
    QTimer* timer3_;
};

}  // namespace thermbench::ui
