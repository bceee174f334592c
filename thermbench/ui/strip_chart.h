// A scrolling strip chart on QCustomPlot: pens that receive one sample at a time, labels
// addressed by index, one or more value areas sharing the time axis.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCustomPlot;
class QCPAxisRect;
class QCPGraph;
class QCPLegend;
class QCPTextElement;

namespace thermbench::ui {

class PenGraph;
class TimeColumn;

class StripChart : public QWidget {
    Q_OBJECT
  public:
    // The monitoring tick's spacing; samples are placed at the time they were taken.
    static constexpr double kSampleSeconds = 0.05;
    // Seconds shown while the chart follows the newest samples.
    static constexpr double kVisibleSeconds = 60.0;
    // Two samples further apart than this (ten ticks) have a gap between them, when nothing was
    // read: the line breaks there instead of drawing readings nobody took.
    static constexpr double kGapSeconds = 10 * kSampleSeconds;
    // History kept: the newest 7 days of reading times at 20 a second; older samples are
    // trimmed. The pens of one reading share its time.
    static constexpr int kHistoryCap = 7 * 24 * 3600 * 20;

    struct Area {
        QString title;
        double low;
        double high;
        QString unit;
    };
    struct Pen {
        int area;
        QColor colour;
        QString legend;
    };
    // A label is an area title (area >= 0) or a pen's legend entry (pen >= 0).
    struct Label {
        int area = -1;
        int pen = -1;
    };

    StripChart(std::vector<Area> areas, std::vector<Pen> pens, std::vector<Label> labels,
               QWidget* parent = nullptr);
    ~StripChart() override;

    int penCount() const { return static_cast<int>(pens_.size()); }
    // A sample taken at `seconds` on any steady clock; the time axis counts from the first
    // sample after a clear. Samples of one pen arrive in time order; a value that is not a
    // finite number is not kept.
    void append(int pen, double seconds, double value);
    void setPenVisible(int pen, bool visible);
    bool penVisible(int pen) const;
    void setLabel(int index, const QString& text);
    QString label(int index) const;
    void clear();

    // Samples a pen holds, and its newest one.
    int sampleCount(int pen) const;
    double lastSample(int pen) const;
    // A pen's sample `index` (0: the oldest kept): its place on the time axis and its value,
    // bit for bit as appended (the time less the first sample's).
    double sampleTime(int pen, qint64 index) const;
    double sampleValue(int pen, qint64 index) const;
    // The indices [first, end) of a pen's samples at times from `from` to `to`.
    std::pair<qint64, qint64> samplesBetween(int pen, double from, double to) const;
    // The samples a pen is drawn from in the time range shown, in order: every sample, or per
    // pixel column (counted from the plot's left edge) its first, least, greatest and last.
    struct ColumnSample {
        qint64 index;
        int column;
    };
    std::vector<ColumnSample> columnSamples(int pen) const;
    // Bytes the samples take.
    std::size_t historyBytes() const;

    // Follows the newest samples again after a zoom or pan.
    void follow();
    // False after the user moved the time axis (a drag or the wheel), until follow().
    bool following() const { return following_; }
    // Shows the whole history (for the benchmark and for a long look back).
    void showAll();
    // Pens draw each pixel column from its first, least, greatest and last sample (the
    // default), or from every sample, which lights the same pixels at far more cost; either
    // way with a break at every gap.
    void setSummarized(bool summarized);
    QCustomPlot* plot() const { return plot_; }
    // The legend of an area: one row per visible pen.
    QCPLegend* legend(int area) const { return legends_.at(area); }

  signals:
    void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint position);

  private:
    void scrollTo(double newest);
    // Fills the area's legend with its visible pens, in pen order: a hidden item would still
    // keep its row.
    void fillLegend(int area);

    std::unique_ptr<TimeColumn> times_;  // reading times, shared by the pens
    QCustomPlot* plot_;
    std::vector<QCPAxisRect*> areas_;
    std::vector<QCPTextElement*> titles_;
    std::vector<PenGraph*> pens_;
    std::vector<int> penAreas_;
    std::vector<QCPLegend*> legends_;
    double newestKey() const;

    std::optional<double> origin_;  // clock reading of the first sample since the last clear
    std::vector<Label> labels_;
    std::vector<QString> legendTexts_;
    bool following_ = true;
    bool scrolling_ = false;  // the chart itself moves the time axis
};

}  // namespace thermbench::ui
