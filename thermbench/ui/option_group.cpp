#include "option_group.h"

namespace thermbench::ui {

OptionGroup::OptionGroup(QObject* parent) : QObject(parent) {
    group_.setExclusive(true);
    connect(&group_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* b, bool on) {
        if (on) emit optionSelected(b);
    });
}

void OptionGroup::add(QRadioButton* button) {
    group_.addButton(button);
}

void OptionGroup::clearSelection() {
    // An exclusive group refuses to uncheck its last option.
    const QSignalBlocker blocker(&group_);
    group_.setExclusive(false);
    for (auto* button : group_.buttons())
        button->setChecked(false);
    group_.setExclusive(true);
}

}  // namespace thermbench::ui
