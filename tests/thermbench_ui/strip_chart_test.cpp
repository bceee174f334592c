// The strip chart draws each pixel column from its first, least, greatest and last sample: the
// picture must be the one every sample draws, whatever the series, the time span shown and the
// chart's size; and the summary it draws from must find the true extremes of any run.
#include <qcustomplot.h>
#include <QtTest>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "chart_export.h"
#include "column_summary.h"
#include "strip_chart.h"
#include "visual_display_page.h"

using thermbench::ui::ColumnSummary;
using thermbench::ui::StripChart;

class StripChartTest : public QObject {
    Q_OBJECT
  private slots:
    void summaryFindsTheExtremesOfAnyRun();
    void summarizedPicture_data();
    void summarizedPicture();
    void gapsBreakTheLine();
    void areasLineUp();
};

void StripChartTest::summaryFindsTheExtremesOfAnyRun() {
    std::mt19937 random(7);
    std::vector<double> values;
    ColumnSummary summary;
    // Values with repeats, so that the first of equal extremes must win.
    for (int i = 0; i < 300'000; ++i) {
        values.push_back(static_cast<int>(random() % 1000) / 10.0);
        summary.append(values.back());
    }
    std::uint64_t dropped = 0;
    const auto valueAt = [&](std::uint64_t n) { return values[n]; };
    for (int round = 0; round < 2; ++round) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::uint64_t span = values.size() - dropped;
            const std::uint64_t begin = dropped + random() % span;
            const std::uint64_t length = 1 + random() % (trial % 3 == 0 ? 20 : span);
            const std::uint64_t end = std::min<std::uint64_t>(begin + length, values.size());
            std::uint64_t low = begin;
            std::uint64_t high = begin;
            for (std::uint64_t n = begin; n < end; ++n) {
                if (values[n] < values[low]) low = n;
                if (values[n] > values[high]) high = n;
            }
            const ColumnSummary::Found found = summary.extremes(begin, end, valueAt);
            QCOMPARE(found.lowAt, low);
            QCOMPARE(found.highAt, high);
            QCOMPARE(found.low, values[low]);
            QCOMPARE(found.high, values[high]);
        }
        // Older samples go, at no block edge.
        dropped = 70'001;
        summary.dropBefore(dropped);
    }
}

namespace {

enum class Series { noisyWaves, spikesAndSteps, sparseWithGaps };

double sample(Series series, long i, int pen) {
    switch (series) {
        case Series::noisyWaves:
            return 25 + 20 * std::sin(i * 1e-3 + pen) + (i * 7919 % 13) * 0.3;
        case Series::spikesAndSteps:
            return (i / 5000 % 2 ? 60.0 : -10.0) + (i % 997 == 0 ? 80.0 : 0.0) + pen;
        case Series::sparseWithGaps:
            return 20 + 30 * std::sin(i * 0.05 + pen);
    }
    return 0;
}

}  // namespace

void StripChartTest::summarizedPicture_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<long>("samples");
    QTest::addColumn<double>("from");  // the time shown, as parts of the whole
    QTest::addColumn<double>("to");
    QTest::addColumn<QSize>("size");
    const QSize small(393, 313);
    const QSize large(1200, 700);
    QTest::newRow("waves, all") << int(Series::noisyWaves) << 200'000L << 0.0 << 1.0 << small;
    QTest::newRow("waves, all, large")
        << int(Series::noisyWaves) << 200'000L << 0.0 << 1.0 << large;
    QTest::newRow("waves, a middle part")
        << int(Series::noisyWaves) << 200'000L << 0.37 << 0.52 << small;
    QTest::newRow("waves, the last 60 s")
        << int(Series::noisyWaves) << 200'000L << 1.0 - 1200 / 200'000.0 << 1.0 << small;
    QTest::newRow("spikes and steps, all")
        << int(Series::spikesAndSteps) << 150'000L << 0.0 << 1.0 << small;
    QTest::newRow("spikes and steps, zoomed")
        << int(Series::spikesAndSteps) << 150'000L << 0.2 << 0.21 << large;
    QTest::newRow("sparse with gaps, all")
        << int(Series::sparseWithGaps) << 3'000L << 0.0 << 1.0 << small;
    QTest::newRow("sparse with gaps, zoomed")
        << int(Series::sparseWithGaps) << 3'000L << 0.4 << 0.45 << small;
}

void StripChartTest::summarizedPicture() {
    QFETCH(int, series);
    QFETCH(long, samples);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QSize, size);
    StripChart chart({{"T", -20, 80, "C"}, {"AIN", -20, 80, "V"}},
                     {{0, Qt::red, "A"}, {0, Qt::blue, "B"}, {1, Qt::darkGreen, "C"}}, {});
    chart.resize(size);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const auto kind = static_cast<Series>(series);
    double t = 0;
    for (long i = 0; i < samples; ++i) {
        // Sparse series skip whole stretches, and their samples come irregularly.
        if (kind == Series::sparseWithGaps && i % 500 < 120) continue;
        t = i * StripChart::kSampleSeconds +
            (kind == Series::sparseWithGaps ? (i * 31 % 17) * 0.002 : 0.0);
        for (int pen = 0; pen < chart.penCount(); ++pen)
            chart.append(pen, t, sample(kind, i, pen));
    }
    chart.showAll();
    const QCPRange all = chart.plot()->axisRect(0)->axis(QCPAxis::atBottom)->range();
    chart.plot()
        ->axisRect(0)
        ->axis(QCPAxis::atBottom)
        ->setRange(all.lower + from * all.size(), all.lower + to * all.size());
    const auto picture = [&](bool summarized) {
        chart.setSummarized(summarized);
        chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
        return chart.plot()->toPixmap().toImage();
    };
    const QImage everySample = picture(false);
    const QImage summarized = picture(true);
    QCOMPARE(summarized.size(), everySample.size());
    int differing = 0;
    QPoint first;
    for (int x = 0; x < everySample.width(); ++x) {
        for (int y = 0; y < everySample.height(); ++y) {
            if (summarized.pixel(x, y) != everySample.pixel(x, y) && differing++ == 0) {
                first = QPoint(x, y);
            }
        }
    }
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ, the first at %2,%3")
                                            .arg(differing)
                                            .arg(first.x())
                                            .arg(first.y())));
}

// Where nothing was read for longer than a few ticks (the board held by another program) the line
// breaks: no pixel between the two sides of the gap, drawn from every sample or from the columns'
// summaries; and the CSV holds the samples taken, nothing else.
void StripChartTest::gapsBreakTheLine() {
    StripChart chart({{"T", 0, 100, "C"}}, {{0, Qt::red, "A"}}, {});
    chart.resize(393, 313);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    int samples = 0;
    // Ten samples a tick, so that the summaries are drawn; none from 10 s to 30 s.
    for (int i = 0; i <= 8000; ++i) {
        const double t = i * 0.005;
        if (t > 10.0 && t < 30.0) continue;
        chart.append(0, t, 50);
        ++samples;
    }
    chart.append(0, 40.01, std::nan(""));  // no reading
    QCOMPARE(chart.sampleCount(0), samples);
    QCPAxis* time = chart.plot()->axisRect(0)->axis(QCPAxis::atBottom);
    QCPAxis* value = chart.plot()->axisRect(0)->axis(QCPAxis::atLeft);
    for (bool summarized : {true, false}) {
        chart.setSummarized(summarized);
        chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = chart.plot()->toPixmap().toImage();
        const int y = static_cast<int>(std::floor(value->coordToPixel(50)));
        const auto drawnAt = [&](double t) {
            const int x = static_cast<int>(std::floor(time->coordToPixel(t)));
            return image.pixelColor(x, y) == QColor(Qt::red);
        };
        QVERIFY(drawnAt(5.0) && drawnAt(10.0) && drawnAt(30.0) && drawnAt(35.0));
        for (double t = 10.5; t < 29.6; t += 0.5)
            QVERIFY2(!drawnAt(t), qPrintable(QStringLiteral("drawn at %1 s").arg(t)));
    }
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("gap.csv"));
    QString error;
    QVERIFY(thermbench::ui::saveChartCsv(chart, csv, error));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.count('\n'), samples + 1);
    QVERIFY(!text.toLower().contains("nan"));
}

// The areas' time axes start and end at one pixel column whatever the width of their tick labels;
// each value axis is labelled with a word, since a lone letter on its side reads as a sign.
void StripChartTest::areasLineUp() {
    const std::unique_ptr<StripChart> chart(thermbench::ui::makeStrip2(nullptr));
    chart->resize(393, 313);
    chart->show();
    QVERIFY(QTest::qWaitForWindowExposed(chart.get()));
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    QCPAxisRect* temperature = chart->plot()->axisRect(0);
    QCPAxisRect* volts = chart->plot()->axisRect(1);
    QCOMPARE(volts->left(), temperature->left());
    QCOMPARE(volts->right(), temperature->right());
    for (QCPAxisRect* area : {temperature, volts})
        QVERIFY(area->axis(QCPAxis::atLeft)->label().size() > 1);
}

QTEST_MAIN(StripChartTest)
#include "strip_chart_test.moc"
