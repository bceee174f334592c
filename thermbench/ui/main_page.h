// The "Main" tab: the title page with the About button.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace thermbench::ui {

class MainPage : public QWidget {
    Q_OBJECT
  public:
    explicit MainPage(QWidget* parent = nullptr);

    QPushButton* aboutButton() const { return command3_; }
    QLabel* evaluationLabel() const { return label1_; }

  private:
    QLabel* label1_;
    QPushButton* command3_;
};

// The board picture of the title page and the About box, drawn in code.
QPixmap boardPicture(QSize size);

}  // namespace thermbench::ui
