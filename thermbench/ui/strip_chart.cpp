#include "strip_chart.h"

#include <qcustomplot.h>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "column_summary.h"
#include "ui_style.h"

namespace thermbench::ui {

namespace {

// Trimming in batches keeps the front erase off the per-sample path.
constexpr int kTrimBatch = 4096;
// A column with this many samples or fewer is drawn from all of them.
constexpr int kM4Points = 4;

}  // namespace

// A pen's graph: it keeps every sample and draws, at each replot, only what lights pixels: per
// pixel column the first, least, greatest and last sample, or all of a column's few. Where two
// neighbouring samples lie more than kGapSeconds apart nothing was read: the drawn points get a
// break there (a point with no value), which never enters the samples kept.
class PenGraph : public QCPGraph {
  public:
    PenGraph(QCPAxis* keyAxis, QCPAxis* valueAxis)
        : QCPGraph(keyAxis, valueAxis), shown_(new QCPGraphDataContainer) {}

    void add(double key, double value) {
        mDataContainer->add(QCPGraphData(key, value));
        summary_.append(value);
    }
    // Keeps the newest `keep` samples.
    void keepNewest(int keep) {
        mDataContainer->removeBefore((mDataContainer->constEnd() - keep)->key);
        summary_.dropBefore(summary_.count() - static_cast<std::uint64_t>(mDataContainer->size()));
    }
    void clearSamples() {
        mDataContainer->clear();
        summary_.clear();
    }
    bool summarized = true;

  protected:
    void draw(QCPPainter* painter) override {
        // Drawn from the columns' points; between replots the graph holds every sample again.
        const QSharedPointer<QCPGraphDataContainer> all = mDataContainer;
        fillShown(*all);
        mDataContainer = shown_;
        QCPGraph::draw(painter);
        mDataContainer = all;
    }

    // The line, one pixel column at a time: from the previous column's last point to this
    // column's first, then the column's span from its least to its greatest value, whatever
    // the order its points came in. What lights then depends only on each column's first,
    // last, least and greatest point, so the columns' summaries light what all samples light.
    // A break leaves out the join to the next column; within a column, where the summary may not
    // hold both sides of it, a break changes nothing.
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        if (painter->pen().style() == Qt::NoPen || lines.isEmpty()) return;
        applyDefaultAntialiasingHint(painter);
        joins_.clear();
        spans_.clear();
        bool open = false;    // a column is being gathered
        bool broken = false;  // a break since the column's last point
        int x = 0;
        int last = 0;
        int low = 0;
        int high = 0;
        const auto finish = [&] {
            if (open) spans_.push_back(QRect(x, low, 1, high - low + 1));
        };
        for (const QPointF& p : lines) {
            if (std::isnan(p.x()) || std::isnan(p.y())) {
                broken = true;
                continue;
            }
            const int px = static_cast<int>(std::floor(p.x()));
            const int py = static_cast<int>(std::floor(p.y()));
            if (open && px == x) {
                low = std::min(low, py);
                high = std::max(high, py);
                last = py;
                broken = false;
                continue;
            }
            finish();
            if (open && !broken) joins_.push_back(QLineF(x + 0.5, last + 0.5, px + 0.5, py + 0.5));
            broken = false;
            open = true;
            x = px;
            last = low = high = py;
        }
        finish();
        painter->drawLines(joins_);
        const QPen pen = painter->pen();
        painter->setPen(Qt::NoPen);
        painter->setBrush(pen.color());
        painter->drawRects(spans_);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(pen);
    }

  private:
    void fillShown(const QCPGraphDataContainer& all) {
        points_.clear();
        int lastShown = -2;
        // Samples in order; a break before one that follows the last shown after a gap.
        const auto show = [&](int k) {
            if (k == lastShown + 1 &&
                all.at(k)->key - all.at(lastShown)->key > StripChart::kGapSeconds) {
                points_.push_back(QCPGraphData((all.at(lastShown)->key + all.at(k)->key) / 2,
                                               std::numeric_limits<double>::quiet_NaN()));
            }
            points_.push_back(*all.at(k));
            lastShown = k;
        };
        const int size = all.size();
        const QCPRange range = keyAxis()->range();
        const auto begin = all.constBegin();
        const int first = static_cast<int>(all.findBegin(range.lower, false) - begin);
        const int end = static_cast<int>(all.findEnd(range.upper, false) - begin);
        // The samples just outside carry the line to the plot's edges.
        if (first > 0) show(first - 1);
        // Few samples for the plot's width, or every sample asked for: all of them, the columns
        // gathered as they are drawn.
        if (!summarized || end - first <= kM4Points * std::max(1, keyAxis()->axisRect()->width())) {
            for (int k = first; k < end; ++k)
                show(k);
            if (end < size) show(end);
            shown_->set(points_, true);
            return;
        }
        const std::uint64_t base = summary_.count() - static_cast<std::uint64_t>(size);
        const auto column = [&](int i) {
            return std::floor(keyAxis()->coordToPixel(all.at(i)->key));
        };
        const auto valueAt = [&](std::uint64_t n) {
            return all.at(static_cast<int>(n - base))->value;
        };
        for (int i = first; i < end;) {
            const double x = column(i);
            // The first sample past this column: found by its key, then checked by its pixel,
            // which rounding may put a sample off.
            const double boundary = keyAxis()->pixelToCoord(x + 1);
            // Galloping from here: the boundary is near, the history long.
            int step = 1;
            int from = i + 1;
            while (from + step < end && all.at(from + step)->key < boundary) {
                from += step;
                step *= 2;
            }
            const int to = std::min(end, from + step);
            int low = static_cast<int>(
                std::lower_bound(begin + from, begin + to, boundary,
                                 [](const QCPGraphData& d, double key) { return d.key < key; }) -
                begin);
            while (low > i + 1 && column(low - 1) > x)
                --low;
            while (low < end && column(low) <= x)
                ++low;
            const int next = low;
            if (next - i <= kM4Points) {
                for (int k = i; k < next; ++k)
                    show(k);
            } else {
                const auto [least, greatest] = summary_.extremes(base + i, base + next, valueAt);
                const int a = static_cast<int>(std::min(least, greatest) - base);
                const int b = static_cast<int>(std::max(least, greatest) - base);
                // In sample order, each once.
                int last = -1;
                for (int k : {i, a, b, next - 1}) {
                    if (k != last) show(k);
                    last = k;
                }
            }
            i = next;
        }
        if (end < size) show(end);
        shown_->set(points_, true);
    }

    ColumnSummary summary_;
    QSharedPointer<QCPGraphDataContainer> shown_;
    QVector<QCPGraphData> points_;
    mutable QVector<QLineF> joins_;
    mutable QVector<QRect> spans_;
};

StripChart::StripChart(std::vector<Area> areas, std::vector<Pen> pens, std::vector<Label> labels,
                       QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)) {
    setToolTip(QStringLiteral("Drag the arrows at the edges of this graph to zoom in and out"));
    plot_ = new QCustomPlot(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    plot_->setMouseTracking(true);
    plot_->setNoAntialiasingOnDrag(true);
    // Thin straight polylines: hours of samples on screen stay within one frame.
    plot_->setPlottingHint(QCP::phFastPolylines, true);
    plot_->plotLayout()->clear();
    plot_->plotLayout()->setRowSpacing(0);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    const QFont titleFont = uiFont(8.25, true);
    const QFont tickFont = uiFont(7);
    int row = 0;
    QCPAxisRect* first = nullptr;
    std::vector<QCPLayoutGrid*> heads;
    // One left and right margin for all areas, whatever the width of their tick labels: the
    // time axes start and end at the same pixel, one above the other.
    auto* margins = new QCPMarginGroup(plot_);
    for (const Area& a : areas) {
        // The title, with the legend beside it: over the plot the legend would hide the newest
        // samples, which scroll in under the top right corner.
        auto* head = new QCPLayoutGrid;
        plot_->plotLayout()->addElement(row++, 0, head);
        auto* title = new QCPTextElement(plot_, a.title, titleFont);
        title->setMargins(QMargins(0, 1, 0, 0));
        head->addElement(0, 0, title);
        heads.push_back(head);
        auto* rect = new QCPAxisRect(plot_);
        plot_->plotLayout()->addElement(row++, 0, rect);
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
        rect->setMargins(QMargins(0, 0, 0, 0));
        rect->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom | QCP::msTop);
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        QCPAxis* value = rect->axis(QCPAxis::atLeft);
        value->setRange(a.low, a.high);
        value->setLabel(a.unit);
        value->setLabelFont(tickFont);
        value->setTickLabelFont(tickFont);
        QCPAxis* time = rect->axis(QCPAxis::atBottom);
        time->setTickLabelFont(tickFont);
        time->setLabelFont(tickFont);
        time->setRange(0, kVisibleSeconds);
        if (first) {
            // One time axis for all areas: a pan or zoom of one moves the others.
            connect(first->axis(QCPAxis::atBottom),
                    qOverload<const QCPRange&>(&QCPAxis::rangeChanged), time,
                    qOverload<const QCPRange&>(&QCPAxis::setRange));
            connect(time, qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                    first->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::setRange));
        } else {
            first = rect;
        }
        areas_.push_back(rect);
        titles_.push_back(title);
    }
    if (!areas_.empty()) areas_.back()->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("s"));

    for (const Pen& p : pens) {
        QCPAxisRect* rect = areas_.at(p.area);
        auto* g = new PenGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        g->setPen(QPen(p.colour, 1));
        g->setName(p.legend);
        // The pen hands over a few points per pixel column already.
        g->setAdaptiveSampling(false);
        g->setAntialiased(false);
        pens_.push_back(g);
        penAreas_.push_back(p.area);
        legendTexts_.push_back(p.legend);
    }
    // One legend per area, in one row right of its title.
    for (std::size_t a = 0; a < areas_.size(); ++a) {
        auto* legend = new QCPLegend;
        heads[a]->addElement(0, 1, legend);
        heads[a]->setColumnStretchFactors({1.0, 0.01});
        legend->setLayer(QStringLiteral("legend"));
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
        legend->setFont(tickFont);
        legend->setIconSize(14, 6);
        legend->setColumnSpacing(4);
        legend->setMargins(QMargins(3, 1, 3, 1));
        legend->setBorderPen(Qt::NoPen);
        legend->setBrush(Qt::NoBrush);
        legends_.push_back(legend);
        fillLegend(static_cast<int>(a));
    }

    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* e) { emit mouseMoved(e->buttons(), e->modifiers(), e->pos()); });
    // A pan or zoom (a drag or the wheel) stops the scrolling until a double click; other clicks,
    // a right click for the export menu among them, change nothing.
    if (!areas_.empty()) {
        connect(areas_.front()->axis(QCPAxis::atBottom),
                qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
                    if (!scrolling_) following_ = false;
                });
    }
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { follow(); });
}

void StripChart::append(int pen, double seconds, double value) {
    // A value that is no number is no reading: neither drawn nor exported as a sample.
    if (pen < 0 || pen >= penCount() || !std::isfinite(value)) return;
    if (!origin_) origin_ = seconds;
    PenGraph* g = pens_[pen];
    const double key = seconds - *origin_;
    g->add(key, value);
    if (g->data()->size() > kHistoryCap + kTrimBatch) g->keepNewest(kHistoryCap);
    if (following_ && pen == 0) scrollTo(key);
    if (isVisible()) plot_->replot(QCustomPlot::rpQueuedReplot);
}

double StripChart::newestKey() const {
    if (pens_.empty() || pens_[0]->data()->isEmpty()) return 0.0;
    return (pens_[0]->data()->constEnd() - 1)->key;
}

void StripChart::scrollTo(double newest) {
    if (areas_.empty()) return;
    const double end = std::max(newest, kVisibleSeconds);
    scrolling_ = true;
    areas_.front()->axis(QCPAxis::atBottom)->setRange(end - kVisibleSeconds, end);
    scrolling_ = false;
}

void StripChart::follow() {
    following_ = true;
    scrollTo(newestKey());
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void StripChart::showAll() {
    following_ = false;
    if (areas_.empty()) return;
    const double end = newestKey();
    double start = end;
    for (QCPGraph* g : pens_)
        if (!g->data()->isEmpty()) start = std::min(start, g->data()->constBegin()->key);
    areas_.front()->axis(QCPAxis::atBottom)->setRange(start, std::max(end, start + 1));
}

void StripChart::setSummarized(bool summarized) {
    for (PenGraph* g : pens_)
        g->summarized = summarized;
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void StripChart::setPenVisible(int pen, bool visible) {
    if (pen < 0 || pen >= penCount()) return;
    pens_[pen]->setVisible(visible);
    // A hidden pen leaves the legend too.
    fillLegend(penAreas_[pen]);
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void StripChart::fillLegend(int area) {
    QCPLegend* legend = legends_.at(area);
    legend->clearItems();
    for (std::size_t p = 0; p < pens_.size(); ++p) {
        if (penAreas_[p] == area && pens_[p]->visible())
            legend->addItem(new QCPPlottableLegendItem(legend, pens_[p]));
    }
}

bool StripChart::penVisible(int pen) const {
    return pen >= 0 && pen < penCount() && pens_[pen]->visible();
}

void StripChart::setLabel(int index, const QString& text) {
    if (index < 0 || index >= static_cast<int>(labels_.size())) return;
    const Label& l = labels_[index];
    if (l.area >= 0) titles_[l.area]->setText(text);
    if (l.pen >= 0) {
        legendTexts_[l.pen] = text;
        pens_[l.pen]->setName(text);
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString StripChart::label(int index) const {
    if (index < 0 || index >= static_cast<int>(labels_.size())) return {};
    const Label& l = labels_[index];
    if (l.area >= 0) return titles_[l.area]->text();
    return legendTexts_[l.pen];
}

void StripChart::clear() {
    for (PenGraph* g : pens_)
        g->clearSamples();
    origin_.reset();
    scrollTo(0);
    following_ = true;
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

int StripChart::sampleCount(int pen) const {
    return pen >= 0 && pen < penCount() ? pens_[pen]->data()->size() : 0;
}

double StripChart::lastSample(int pen) const {
    if (sampleCount(pen) == 0) return 0.0;
    return (pens_[pen]->data()->constEnd() - 1)->value;
}

}  // namespace thermbench::ui
