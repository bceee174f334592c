// The strip chart keeps its samples packed and draws each pixel column from its first, least,
// greatest and last sample: every sample must come back bit for bit, whatever the data; the
// picture must be the one every sample draws, whatever the series, the time span shown and the
// chart's size; the summary it draws from must find the true extremes of any run; and the CSV
// holds the samples, or past its limit the samples drawn, marked as such.
#include <qcustomplot.h>
#include <QtTest>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "chart_export.h"
#include "column_summary.h"
#include "sample_store.h"
#include "strip_chart.h"
#include "visual_display_page.h"

using thermbench::ui::ColumnSummary;
using thermbench::ui::PenHistory;
using thermbench::ui::StripChart;
using thermbench::ui::TimeColumn;

class StripChartTest : public QObject {
    Q_OBJECT
  private slots:
    void samplesComeBackBitForBit_data();
    void samplesComeBackBitForBit();
    void oldSamplesGoWholeReadingsAtATime();
    void summaryFindsTheExtremesOfAnyRun();
    void summarizedPicture_data();
    void summarizedPicture();
    void gapsBreakTheLine();
    void areasLineUp();
    void csvPastItsLimitHoldsWhatIsDrawn_data();
    void csvPastItsLimitHoldsWhatIsDrawn();
};

namespace {

enum class Data {
    drift,
    volts,
    noisySixteenths,
    randomDoubles,
    signedZeros,
    gapsInTime,
    staggeredPens,
    twiceAtOnce
};

// Time and value of reading i of a pen, as the monitor or an odd caller might give them.
std::pair<double, double> reading(Data data, long i, int pen, std::mt19937_64& random) {
    // A steady clock's seconds, 50 ms apart with up to 2 ms of jitter.
    double at = 259'200.0 + i * 0.05 + static_cast<double>(i * 7919 % 2000) * 1e-6;
    switch (data) {
        case Data::drift:  // quarter degrees, slowly rising, now and then a step back
            return {at, std::round(4 * (20 + i * 1e-3 - (i % 97 == 0 ? 0.5 : 0))) / 4 + pen};
        case Data::volts:  // two decimals held as singles
            return {at,
                    static_cast<float>(std::round(100 * (1.2 + std::sin(i * 0.01 + pen))) / 100)};
        case Data::noisySixteenths:  // many values on a fine grid: small steps, not a palette
            return {at, (i * 7919 % 200) / 16.0 - 5};
        case Data::randomDoubles: {  // nothing in common: the blocks keep raw doubles
            double v = 0;
            do {
                v = std::bit_cast<double>(random());
            } while (!std::isfinite(v));
            return {std::bit_cast<double>(random()) > 0 ? at : at + 1e-9, v};
        }
        case Data::signedZeros:  // equal values of two signs, which must not be merged
            return {at, i % 3 == 0 ? -0.0 : (i % 3 == 1 ? 0.0 : 0.25)};
        case Data::gapsInTime:  // hours without readings, and irregular times
            return {at + (i / 700) * 3600.0 + (i % 11) * 1e-3, 25.5};
        case Data::staggeredPens:  // each pen read at its own time
            return {at + pen * 0.011, 30.0 + (i % 5) * 0.5};
        case Data::twiceAtOnce:  // two readings of one pen at one time
            return {259'200.0 + (i / 2) * 0.05, static_cast<double>(i % 4)};
    }
    return {};
}

}  // namespace

// What comes back is what was appended, bit for bit, however well the data packs: times less the
// first one, values with their sign of zero; and a search by time finds the same samples as one
// over the plain list.
void StripChartTest::samplesComeBackBitForBit_data() {
    QTest::addColumn<int>("data");
    QTest::newRow("slow drift") << int(Data::drift);
    QTest::newRow("volts as singles") << int(Data::volts);
    QTest::newRow("noisy sixteenths") << int(Data::noisySixteenths);
    QTest::newRow("random doubles") << int(Data::randomDoubles);
    QTest::newRow("signed zeros") << int(Data::signedZeros);
    QTest::newRow("gaps in time") << int(Data::gapsInTime);
    QTest::newRow("pens at different times") << int(Data::staggeredPens);
    QTest::newRow("two readings at one time") << int(Data::twiceAtOnce);
}

void StripChartTest::samplesComeBackBitForBit() {
    QFETCH(int, data);
    StripChart chart({{"T", -20, 80, "C"}},
                     {{0, Qt::red, "A"}, {0, Qt::blue, "B"}, {0, Qt::black, "C"}}, {});
    std::mt19937_64 random(11);
    std::vector<std::vector<std::pair<double, double>>> expected(3);
    std::optional<double> origin;
    // Enough for many blocks of 256, and a part block at the end; pen 2 starts late.
    for (long i = 0; i < 3000; ++i) {
        for (int pen = 0; pen < 3; ++pen) {
            if (pen == 2 && i < 1000) continue;
            const auto [at, value] = reading(static_cast<Data>(data), i, pen, random);
            if (!origin) origin = at;
            chart.append(pen, at, value);
            expected[pen].push_back({at - *origin, value});
        }
    }
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (int pen = 0; pen < 3; ++pen) {
        const auto& want = expected[pen];
        QCOMPARE(chart.sampleCount(pen), static_cast<int>(want.size()));
        for (std::size_t n = 0; n < want.size(); ++n) {
            const double time = chart.sampleTime(pen, static_cast<qint64>(n));
            const double value = chart.sampleValue(pen, static_cast<qint64>(n));
            if (!same(time, want[n].first) || !same(value, want[n].second)) {
                QFAIL(qPrintable(QStringLiteral("pen %1, sample %2: %3 %4, not %5 %6")
                                     .arg(pen)
                                     .arg(n)
                                     .arg(time, 0, 'g', 17)
                                     .arg(value, 0, 'g', 17)
                                     .arg(want[n].first, 0, 'g', 17)
                                     .arg(want[n].second, 0, 'g', 17)));
            }
        }
        for (int probe = 0; probe < 200; ++probe) {
            const double from = want[random() % want.size()].first + (probe % 3 - 1) * 1e-9;
            const double to = from + (probe % 5) * 7.3;
            const auto begin =
                std::lower_bound(want.begin(), want.end(), from,
                                 [](const auto& s, double t) { return s.first < t; });
            const auto end = std::upper_bound(want.begin(), want.end(), to,
                                              [](double t, const auto& s) { return t < s.first; });
            const auto [first, past] = chart.samplesBetween(pen, from, to);
            QCOMPARE(first, static_cast<qint64>(begin - want.begin()));
            QCOMPARE(past, std::max(first, static_cast<qint64>(end - want.begin())));
        }
    }
}

// History is trimmed by reading times: every pen loses the samples of the times dropped, at no
// block edge, and what stays reads and searches as before.
void StripChartTest::oldSamplesGoWholeReadingsAtATime() {
    TimeColumn times;
    PenHistory every(times);
    PenHistory odd(times);  // a sample at every third reading time only
    std::vector<double> keys;
    for (int t = 0; t < 5000; ++t) {
        const double key = t * 0.05 + (t % 7) * 1e-4;
        const std::uint64_t tick = times.append(key);
        keys.push_back(key);
        every.append(tick, t * 0.25);
        if (t % 3 == 0) odd.append(tick, -t * 0.5);
    }
    const std::uint64_t cutoff = 1'234;
    times.dropBefore(cutoff);
    every.dropBeforeTick(cutoff);
    odd.dropBeforeTick(cutoff);
    QCOMPARE(every.begin(), cutoff);
    QCOMPARE(odd.begin(), std::uint64_t{(cutoff + 2) / 3});
    for (std::uint64_t n = every.begin(); n < every.end(); ++n) {
        QCOMPARE(every.key(n), keys[n]);
        QCOMPARE(every.value(n), n * 0.25);
    }
    for (std::uint64_t n = odd.begin(); n < odd.end(); ++n) {
        QCOMPARE(odd.key(n), keys[3 * n]);
        QCOMPARE(odd.value(n), -(3.0 * n) * 0.5);
    }
    QCOMPARE(every.lowerBound(0), cutoff);
    QCOMPARE(every.lowerBound(keys[2000]), std::uint64_t{2000});
    QCOMPARE(every.upperBound(keys[2000]), std::uint64_t{2001});
    QCOMPARE(odd.lowerBound(keys[2000]), std::uint64_t{667});
    const ColumnSummary::Found found = every.extremes(every.begin(), every.end());
    QCOMPARE(found.lowAt, cutoff);
    QCOMPARE(found.highAt, std::uint64_t{4999});
}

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

enum class Series { noisyWaves, spikesAndSteps, sparseWithGaps, quarterDegreesOwnTimes };

double sample(Series series, long i, int pen) {
    switch (series) {
        case Series::noisyWaves:
            return 25 + 20 * std::sin(i * 1e-3 + pen) + (i * 7919 % 13) * 0.3;
        case Series::spikesAndSteps:
            return (i / 5000 % 2 ? 60.0 : -10.0) + (i % 997 == 0 ? 80.0 : 0.0) + pen;
        case Series::sparseWithGaps:
            return 20 + 30 * std::sin(i * 0.05 + pen);
        case Series::quarterDegreesOwnTimes:
            return std::round(4 * (25 + 20 * std::sin(i * 2e-4 + pen) + (i * 7919 % 5) * 0.5)) / 4;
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
    QTest::newRow("quarter degrees, pens at their own times, all")
        << int(Series::quarterDegreesOwnTimes) << 200'000L << 0.0 << 1.0 << small;
    QTest::newRow("quarter degrees, pens at their own times, zoomed")
        << int(Series::quarterDegreesOwnTimes) << 200'000L << 0.61 << 0.66 << small;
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
        for (int pen = 0; pen < chart.penCount(); ++pen) {
            const double own = kind == Series::quarterDegreesOwnTimes ? pen * 0.013 : 0.0;
            chart.append(pen, t + own, sample(kind, i, pen));
        }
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

// Up to the limit, the CSV holds every sample shown; one row more and it holds, per pixel column,
// the first, least, greatest and last sample, each row naming its column: the same samples, and
// the same column extremes, as the chart draws.
void StripChartTest::csvPastItsLimitHoldsWhatIsDrawn_data() {
    QTest::addColumn<long>("samples");
    QTest::newRow("at the limit") << long(thermbench::ui::kCsvSampleRows);
    QTest::newRow("one past it") << long(thermbench::ui::kCsvSampleRows + 1);
}

void StripChartTest::csvPastItsLimitHoldsWhatIsDrawn() {
    QFETCH(long, samples);
    StripChart chart({{"T", -60, 60, "C"}}, {{0, Qt::red, "A"}}, {});
    chart.resize(393, 313);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Quarter degrees in no order: every column's extremes lie anywhere in it.
    const auto value = [](long i) { return (i * 7919 % 401) / 4.0 - 50; };
    for (long i = 0; i < samples; ++i)
        chart.append(0, i * 0.05, value(i));
    chart.showAll();
    chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("all.csv"));
    QString error;
    QVERIFY2(thermbench::ui::saveChartCsv(chart, path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const bool summary = samples > thermbench::ui::kCsvSampleRows;
    QCOMPARE(lines.front(),
             summary ? QByteArray("time_s,\"A\",summary_column") : QByteArray("time_s,\"A\""));
    if (!summary) {
        QCOMPARE(lines.size(), samples + 2);  // the header, and an empty piece after the last
        for (long i : {0L, 1L, 12'345L, samples - 1}) {
            QCOMPARE(lines[i + 1], QByteArray::number(i * 0.05, 'f', 3) + ',' +
                                       QByteArray::number(value(i), 'g', 8));
        }
        return;
    }
    QCPAxis* time = chart.plot()->axisRect(0)->axis(QCPAxis::atBottom);
    const int left = chart.plot()->axisRect(0)->left();
    const auto columnOf = [&](long i) {
        return static_cast<int>(std::floor(time->coordToPixel(i * 0.05))) - left;
    };
    // Each column's first, last, least and greatest, from every sample.
    struct Column {
        long first = -1, last = -1;
        double low = 1e9, high = -1e9;
    };
    std::map<int, Column> columns;
    for (long i = 0; i < samples; ++i) {
        Column& c = columns[columnOf(i)];
        if (c.first < 0) c.first = i;
        c.last = i;
        c.low = std::min(c.low, value(i));
        c.high = std::max(c.high, value(i));
    }
    std::map<int, Column> saved;
    for (qsizetype l = 1; l + 1 < lines.size(); ++l) {
        const QList<QByteArray> cells = lines[l].split(',');
        QCOMPARE(cells.size(), 3);
        const long i = std::lround(cells[0].toDouble() / 0.05);
        // A sample that was taken, in the column it says.
        QCOMPARE(cells[0], QByteArray::number(i * 0.05, 'f', 3));
        QCOMPARE(cells[1].toDouble(), value(i));
        QCOMPARE(cells[2].toInt(), columnOf(i));
        Column& c = saved[columnOf(i)];
        if (c.first < 0) c.first = i;
        c.last = i;
        c.low = std::min(c.low, value(i));
        c.high = std::max(c.high, value(i));
    }
    QCOMPARE(saved.size(), columns.size());
    QVERIFY(lines.size() < 4 * 400 + 2);
    for (const auto& [x, c] : columns) {
        const Column& s = saved[x];
        QCOMPARE(s.first, c.first);
        QCOMPARE(s.last, c.last);
        QCOMPARE(s.low, c.low);
        QCOMPARE(s.high, c.high);
    }
}

QTEST_MAIN(StripChartTest)
#include "strip_chart_test.moc"
