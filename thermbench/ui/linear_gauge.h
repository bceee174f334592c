// A vertical linear gauge: a level with a caption, two range markers (elements 0 and 1) and two
// sliders (elements 2 and 3) that the user drags. The program addresses the elements through a
// current-element selector. Values the program sets raise no notification; a drag raises one.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

namespace thermbench::ui {

class LinearGauge : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kScaleLow = -55.0;
    static constexpr double kScaleHigh = 127.0;
    // The full-scale figure FS is the upper end of the scale (127), not its span.
    static constexpr double kDefaultFullScale = kScaleHigh;
    static constexpr int kElements = 4;

    explicit LinearGauge(QWidget* parent = nullptr);

    void setCurrentElement(int element);
    int currentElement() const { return current_; }
    // Values of the current element, clamped to the scale.
    void setValue(double value);
    double value() const;
    void setUpperLimit(double value);
    double upperLimit() const;
    void setLowerLimit(double value);
    double lowerLimit() const;
    // Whether the user may drag the current element (sliders start locked).
    void setDraggable(bool draggable);
    bool draggable() const;

    void setLevel(float level);
    float level() const { return level_; }
    void setCaption(const QString& caption);
    QString caption() const { return caption_; }
    void setFullScale(double fs) { fullScale_ = fs; }
    double fullScale() const { return fullScale_; }

    // Widget row of a scale value and back, for drawing and dragging.
    int yForValue(double value) const;
    double valueForY(int y) const;
    QSize sizeHint() const override { return {64, 289}; }

  signals:
    // The user moved an element; currentElement() names it.
    void changed();
    void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint position);
    void mouseLeft();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Element {
        double value = 0.0;
        double upper = 0.0;
        double lower = 0.0;
        bool draggable = false;
    };
    static double clamp(double v);
    int scaleTop() const;
    int scaleBottom() const;

    std::array<Element, kElements> elements_{};
    int current_ = 0;
    float level_ = 0.0f;
    QString caption_;
    double fullScale_ = kDefaultFullScale;
    int dragging_ = -1;
    bool moved_ = false;
};

}  // namespace thermbench::ui
