// Small controls the window needs beyond what Qt offers as is.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QValidator>

namespace thermbench::ui {

// A label that reports clicks, for register names and bit digits.
class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit clicked();
    }
};

// A push button whose face colour tells whether its entry has been written.
class ColourButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;

    void setColour(const QColor& colour) {
        colour_ = colour;
        setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid #404040;").arg(colour.name()));
    }
    QColor colour() const { return colour_; }

  private:
    QColor colour_;
};

// Limits typing to a length without cutting a longer text the program put there.
class EntryLengthValidator : public QValidator {
  public:
    EntryLengthValidator(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit) {
        // The line edit validates its new text; remember the length it had before.
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { acceptedLength_ = text.size(); });
        acceptedLength_ = edit->text().size();
    }
    void setLimit(int limit) { limit_ = limit; }
    int limit() const { return limit_; }
    State validate(QString& input, int&) const override {
        const bool grows = input.size() > acceptedLength_;
        return grows && input.size() > limit_ ? Invalid : Acceptable;
    }

  private:
    int limit_;
    qsizetype acceptedLength_ = 0;
};

}  // namespace thermbench::ui
