#include "strip_chart.h"

#include <qcustomplot.h>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "sample_store.h"
#include "ui_style.h"

namespace thermbench::ui {

namespace {

// Trimming in batches keeps the front erase off the per-sample path.
constexpr int kTrimBatch = 4096;
// A column with this many samples or fewer is drawn from all of them.
constexpr int kM4Points = 4;

}  // namespace

// A pen's graph: its samples live in a packed history, and at each replot it draws only what
// lights pixels: per pixel column the first, least, greatest and last sample, or all of a
// column's few. Where two neighbouring samples lie more than kGapSeconds apart nothing was read:
// the drawn points get a break there (a point with no value). Between replots the graph itself
// holds no data.
class PenGraph : public QCPGraph {
  public:
    PenGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, const TimeColumn& times)
        : QCPGraph(keyAxis, valueAxis), history(times), shown_(new QCPGraphDataContainer) {}

    PenHistory history;
    bool summarized = true;

    // The samples drawn for the time range shown, in order, each with its pixel column (from the
    // left edge of the plot): every sample, or per column its first, least, greatest and last.
    void columnSamples(std::vector<StripChart::ColumnSample>& out) const {
        keyAt_ = std::numeric_limits<std::uint64_t>::max();
        const QCPRange range = keyAxis()->range();
        const std::uint64_t first = history.lowerBound(range.lower);
        const std::uint64_t end = history.upperBound(range.upper);
        const int left = keyAxis()->axisRect()->left();
        walk(first, end, true, [&](std::uint64_t n, double x, const double*) {
            out.push_back({static_cast<qint64>(n - history.begin()), static_cast<int>(x) - left});
        });
    }

  protected:
    void draw(QCPPainter* painter) override {
        const QSharedPointer<QCPGraphDataContainer> none = mDataContainer;
        fillShown();
        mDataContainer = shown_;
        QCPGraph::draw(painter);
        mDataContainer = none;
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
    // A sample's time; the newest asked for is kept, as the drawing asks for each twice: for its
    // column, then for its point.
    double keyOf(std::uint64_t n) const {
        if (n != keyAt_) {
            keyAt_ = n;
            key_ = history.key(n);
        }
        return key_;
    }

    // Calls visit(n, column, value) for the samples drawn of [first, end), in order, each once;
    // `value` points to the sample's value where the summary gave it, else is null.
    // Where every sample is visited, its column is worked out only if `columns` asks for it.
    template <typename Visit>
    void walk(std::uint64_t first, std::uint64_t end, bool columns, const Visit& visit) const {
        const auto column = [&](std::uint64_t n) {
            return std::floor(keyAxis()->coordToPixel(keyOf(n)));
        };
        // Few samples for the plot's width, or every sample asked for: all of them, the columns
        // gathered as they are drawn.
        if (!summarized ||
            end - first <= std::uint64_t{kM4Points} * static_cast<std::uint64_t>(std::max(
                                                          1, keyAxis()->axisRect()->width()))) {
            for (std::uint64_t k = first; k < end; ++k)
                visit(k, columns ? column(k) : 0.0, nullptr);
            return;
        }
        // The columns first, then their extremes, each column's looked up in memory ahead of
        // its turn: the week is far larger than any cache.
        starts_.clear();
        for (std::uint64_t i = first; i < end;) {
            const double x = column(i);
            // The first sample past this column: found by its time, then checked by its pixel,
            // which rounding may put a sample off.
            std::uint64_t low =
                std::clamp(history.lowerBound(keyAxis()->pixelToCoord(x + 1)), i + 1, end);
            while (low > i + 1 && column(low - 1) > x)
                --low;
            while (low < end && column(low) <= x)
                ++low;
            starts_.push_back({i, x});
            i = low;
        }
        starts_.push_back({end, 0});
        constexpr std::size_t kAhead = 2;
        for (std::size_t c = 0; c + 1 < starts_.size() && c < kAhead; ++c)
            history.prefetch(starts_[c].first);
        for (std::size_t c = 0; c + 1 < starts_.size(); ++c) {
            if (c + kAhead < starts_.size()) history.prefetch(starts_[c + kAhead].first);
            const auto [i, x] = starts_[c];
            const std::uint64_t next = starts_[c + 1].first;
            if (next - i <= kM4Points) {
                for (std::uint64_t k = i; k < next; ++k)
                    visit(k, x, nullptr);
            } else {
                const ColumnSummary::Found found = history.extremes(i, next);
                const bool lowFirst = found.lowAt <= found.highAt;
                const std::pair<std::uint64_t, const double*> points[] = {
                    {i, nullptr},
                    {lowFirst ? found.lowAt : found.highAt, lowFirst ? &found.low : &found.high},
                    {lowFirst ? found.highAt : found.lowAt, lowFirst ? &found.high : &found.low},
                    {next - 1, nullptr}};
                // In sample order, each once.
                std::uint64_t last = end;
                for (const auto& [k, value] : points) {
                    if (k != last) visit(k, x, value);
                    last = k;
                }
            }
        }
    }

    void fillShown() {
        keyAt_ = std::numeric_limits<std::uint64_t>::max();
        points_.clear();
        bool any = false;
        std::uint64_t lastShown = 0;
        double lastKey = 0;         // of the last point drawn
        bool lastKeyExact = false;  // it is the last shown sample's own time
        // Samples in order; a break before one that follows the last shown after a gap. A
        // column's least and greatest are drawn at the time of the column's first sample: only
        // their column and value decide what lights, and their own times would cost a look each
        // into the history.
        const auto show = [&](std::uint64_t k, const double* value) {
            const bool follows = any && k == lastShown + 1;
            double key = value && !follows ? lastKey : keyOf(k);
            if (follows) {
                const double before = lastKeyExact ? lastKey : keyOf(lastShown);
                if (key - before > StripChart::kGapSeconds) {
                    points_.push_back(
                        QCPGraphData((before + key) / 2, std::numeric_limits<double>::quiet_NaN()));
                }
            }
            points_.push_back(QCPGraphData(key, value ? *value : history.value(k)));
            lastKeyExact = !value || follows;
            any = true;
            lastShown = k;
            lastKey = key;
        };
        const QCPRange range = keyAxis()->range();
        const std::uint64_t first = history.lowerBound(range.lower);
        const std::uint64_t end = history.upperBound(range.upper);
        // The samples just outside carry the line to the plot's edges.
        if (first > history.begin()) show(first - 1, nullptr);
        walk(first, end, false,
             [&](std::uint64_t n, double, const double* value) { show(n, value); });
        if (end < history.end()) show(end, nullptr);
        shown_->set(points_, true);
    }

    mutable std::uint64_t keyAt_ = std::numeric_limits<std::uint64_t>::max();
    mutable double key_ = 0;
    mutable std::vector<std::pair<std::uint64_t, double>> starts_;  // each column's first sample
    QSharedPointer<QCPGraphDataContainer> shown_;
    QVector<QCPGraphData> points_;
    mutable QVector<QLineF> joins_;
    mutable QVector<QRect> spans_;
};

StripChart::StripChart(std::vector<Area> areas, std::vector<Pen> pens, std::vector<Label> labels,
                       QWidget* parent)
    : QWidget(parent), times_(std::make_unique<TimeColumn>()), labels_(std::move(labels)) {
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
        auto* g = new PenGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft), *times_);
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
    PenHistory& h = pens_[pen]->history;
    const double key = seconds - *origin_;
    // The pens of one reading come with one time: they share it, unless this pen has it already.
    const std::uint64_t newest = times_->end() - 1;
    const bool shared =
        times_->end() > times_->begin() &&
        std::bit_cast<std::uint64_t>(times_->at(newest)) == std::bit_cast<std::uint64_t>(key) &&
        (h.size() == 0 || h.tick(h.end() - 1) < newest);
    h.append(shared ? newest : times_->append(key), value);
    if (times_->end() - times_->begin() > std::uint64_t{kHistoryCap} + kTrimBatch) {
        const std::uint64_t cutoff = times_->end() - kHistoryCap;
        times_->dropBefore(cutoff);
        for (PenGraph* g : pens_)
            g->history.dropBeforeTick(cutoff);
    }
    if (following_ && pen == 0) scrollTo(key);
    if (isVisible()) plot_->replot(QCustomPlot::rpQueuedReplot);
}

double StripChart::newestKey() const {
    if (pens_.empty() || pens_[0]->history.size() == 0) return 0.0;
    return pens_[0]->history.key(pens_[0]->history.end() - 1);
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
    for (PenGraph* g : pens_)
        if (g->history.size() > 0) start = std::min(start, g->history.key(g->history.begin()));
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
        g->history.clear();
    times_->clear();
    origin_.reset();
    scrollTo(0);
    following_ = true;
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

int StripChart::sampleCount(int pen) const {
    return pen >= 0 && pen < penCount() ? static_cast<int>(pens_[pen]->history.size()) : 0;
}

double StripChart::lastSample(int pen) const {
    if (sampleCount(pen) == 0) return 0.0;
    return pens_[pen]->history.value(pens_[pen]->history.end() - 1);
}

double StripChart::sampleTime(int pen, qint64 index) const {
    const PenHistory& h = pens_.at(pen)->history;
    return h.key(h.begin() + static_cast<std::uint64_t>(index));
}

double StripChart::sampleValue(int pen, qint64 index) const {
    const PenHistory& h = pens_.at(pen)->history;
    return h.value(h.begin() + static_cast<std::uint64_t>(index));
}

std::pair<qint64, qint64> StripChart::samplesBetween(int pen, double from, double to) const {
    const PenHistory& h = pens_.at(pen)->history;
    const std::uint64_t first = h.lowerBound(from);
    return {static_cast<qint64>(first - h.begin()),
            static_cast<qint64>(std::max(first, h.upperBound(to)) - h.begin())};
}

std::vector<StripChart::ColumnSample> StripChart::columnSamples(int pen) const {
    std::vector<ColumnSample> out;
    pens_.at(pen)->columnSamples(out);
    return out;
}

std::size_t StripChart::historyBytes() const {
    std::size_t total = times_->bytes();
    for (const PenGraph* g : pens_)
        total += g->history.bytes();
    return total;
}

StripChart::~StripChart() = default;

}  // namespace thermbench::ui
