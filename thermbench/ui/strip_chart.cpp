#include "strip_chart.h"

#include <qcustomplot.h>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui_style.h"

namespace thermbench::ui {

namespace {

// Trimming in batches keeps the front erase off the per-sample path.
constexpr int kTrimBatch = 4096;

}  // namespace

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
        QCPGraph* g = plot_->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        g->setPen(QPen(p.colour, 1));
        g->setName(p.legend);
        g->setAdaptiveSampling(true);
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
    if (pen < 0 || pen >= penCount()) return;
    if (!origin_) origin_ = seconds;
    QCPGraph* g = pens_[pen];
    const double key = seconds - *origin_;
    g->data()->add(QCPGraphData(key, value));
    const int size = g->data()->size();
    if (size > kHistoryCap + kTrimBatch) {
        // Keep the newest kHistoryCap samples.
        g->data()->removeBefore((g->data()->constEnd() - kHistoryCap)->key);
    }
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
    for (QCPGraph* g : pens_)
        g->data()->clear();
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
