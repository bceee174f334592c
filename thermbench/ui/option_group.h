// Exclusive option buttons that may also show none selected.
#pragma once

#include <QButtonGroup>
#include <QRadioButton>

namespace thermbench::ui {

class OptionGroup : public QObject {
    Q_OBJECT
  public:
    explicit OptionGroup(QObject* parent = nullptr);

    void add(QRadioButton* button);
    // Unchecks every option without emitting a selection.
    void clearSelection();
    QAbstractButton* selected() const { return group_.checkedButton(); }

  signals:
    // An option became selected, by the user or by the program.
    void optionSelected(QAbstractButton* button);

  private:
    QButtonGroup group_;
};

}  // namespace thermbench::ui
