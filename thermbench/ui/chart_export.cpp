/*
 * Saves a strip chart as PNG, PDF or CSV and offers the three from the plot's context menu. The
 * pictures go through saveThroughTemporary, because the plot library writes to a path by itself;
 * the CSV is streamed into a QSaveFile. For the CSV, joinOnTime merges the visible pens by sample
 * time and runs twice over the same sources: once to count rows and choose between full samples
 * and the drawn summary, and once to write. Failures travel back as false with a text, which the
 * menu passes to the warn hook.
 */
#include "chart_export.h"

#include <qcustomplot.h>
#include <sys/stat.h>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTemporaryFile>
#include <optional>
#include <tuple>
#include <vector>

#include "strip_chart.h"

namespace thermbench::ui {

namespace {

// QCustomPlot writes straight to the path: write a temporary file beside it and rename it, so
// that a failed save leaves no file that looks complete.
bool saveThroughTemporary(const QString& path, QString& error,
                          const std::function<bool(const QString&)>& write) {
    const QFileInfo target(path);
    // Made in the target's own directory so that the final rename stays within one file system.
    // The suffix is kept, and the X's are replaced by a unique part.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.XXXXXX.") + target.suffix());
    if (!temporary.open()) {
        error = QStringLiteral("cannot write in %1: %2")
                    .arg(target.absolutePath(), temporary.errorString());
        return false;
    }
    // Closing lets the writer open the file by name. The file itself stays until the object is
    // destroyed, which removes it on the early returns below.
    temporary.close();
    // QTemporaryFile makes the file private: give it the mode of the file it replaces, or the mode
    // a plain create gives (as the CSV gets).
    struct stat existing {};
    const QByteArray targetName = QFile::encodeName(path);
    mode_t mode = 0;
    // The mask 07777 keeps the permission bits and drops the file type bits that st_mode also
    // holds.
    if (stat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is zero for a moment for the whole
        // process, then restored. With a mask of 022 the new file gets 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(QFile::encodeName(temporary.fileName()).constData(), mode);
    // An empty file counts as a failure even when the writer reports success.
    if (!write(temporary.fileName()) || QFileInfo(temporary.fileName()).size() == 0) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // QFile::rename does not replace an existing file, so the old one has to go first.
    QFile::remove(path);
    if (!QFile::rename(temporary.fileName(), path)) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // The file now has its final name, so the temporary object has nothing left to clean up.
    temporary.setAutoRemove(false);
    return true;
}

}  // namespace

bool saveChartPng(StripChart& chart, const QString& path, QString& error) {
    return saveThroughTemporary(path, error, [&](const QString& file) {
        return chart.plot()->savePng(file, 0, 0, 2.0);  // twice the screen's pixels
    });
}

bool saveChartPdf(StripChart& chart, const QString& path, QString& error) {
    return saveThroughTemporary(path, error, [&](const QString& file) {
        // The page takes the widget's current size, so the PDF keeps the proportions seen on
        // screen.
        return chart.plot()->savePdf(file, chart.plot()->width(), chart.plot()->height(),
                                     QCP::epNoCosmetic, QStringLiteral("Thermbench"),
                                     QStringLiteral("Strip chart"));
    });
}

namespace {

// The samples of one visible pen that go into the CSV, in time order: a run of them, or those the
// chart draws.
struct CsvSource {
    int pen;
    // The run is half open: first is included and end is not, so equal values mean no samples.
    qint64 first = 0;
    qint64 end = 0;
    std::vector<StripChart::ColumnSample> drawn;
    bool summary = false;
    // Position within this source, counted from 0 in both modes. With first = 100, at = 3 means
    // sample 103; in a summary it means the index stored in drawn[3].
    qint64 at = 0;
    qint64 size() const { return summary ? static_cast<qint64>(drawn.size()) : end - first; }
    qint64 index() const { return summary ? drawn[at].index : first + at; }
};

// Joins the sources on their samples' times, in time order; `row` gets the time, the sources
// taking part and the first one's place. Stops early when `row` returns false.
template <typename Row>
void joinOnTime(const StripChart& chart, std::vector<CsvSource>& sources, const Row& row) {
    // Starting from the beginning again is what lets the counting pass and the writing pass share
    // the same sources.
    for (CsvSource& s : sources)
        s.at = 0;
    std::vector<bool> taking(sources.size());
    for (;;) {
        // The earliest time still waiting in any source becomes the next row. Sources with times
        // 1, 2 and 2, 3 give three rows: 1 from the first, 2 from both, 3 from the second.
        std::optional<double> key;
        for (const CsvSource& s : sources) {
            if (s.at >= s.size()) continue;
            const double k = chart.sampleTime(s.pen, s.index());
            if (!key || k < *key) key = k;
        }
        if (!key) return;
        std::size_t lead = sources.size();
        for (std::size_t c = 0; c < sources.size(); ++c) {
            const CsvSource& s = sources[c];
            // Exact comparison is intended: the key is a copy of one of these times, so at least
            // one source takes part and the loop moves on. Times that differ even slightly get
            // separate rows.
            taking[c] = s.at < s.size() && chart.sampleTime(s.pen, s.index()) == *key;
            if (taking[c] && lead == sources.size()) lead = c;
        }
        // Called before the positions advance, because the row callback reads the current samples
        // through index() and at.
        if (!row(*key, taking, lead)) return;
        for (std::size_t c = 0; c < sources.size(); ++c)
            if (taking[c]) ++sources[c].at;
    }
}

}  // namespace

bool saveChartCsv(const StripChart& chart, const QString& path, QString& error) {
    std::vector<CsvSource> sources;
    for (int p = 0; p < chart.penCount(); ++p)
        if (chart.penVisible(p)) {
            sources.emplace_back();
            sources.back().pen = p;
        }
    if (!sources.empty()) {
        // The first visible pen's key axis sets the time range for every source.
        const QCPRange range = chart.plot()->graph(sources.front().pen)->keyAxis()->range();
        for (CsvSource& s : sources)
            std::tie(s.first, s.end) = chart.samplesBetween(s.pen, range.lower, range.upper);
    }
    // Every sample while the rows stay within the limit; past it, what the chart draws.
    qint64 rows = 0;
    // Counting stops at the first row over the limit, so exactly 1,000,000 rows are still saved in
    // full and a much longer range costs no more to count.
    joinOnTime(chart, sources, [&](double, const std::vector<bool>&, std::size_t) {
        return ++rows <= kCsvSampleRows;
    });
    const bool summary = rows > kCsvSampleRows;
    if (summary) {
        for (CsvSource& s : sources) {
            // From here size() and index() go by the drawn samples, so the same join writes the
            // summary.
            s.drawn = chart.columnSamples(s.pen);
            s.summary = true;
        }
    }
    // The data goes to a temporary file until commit(). Returning without it leaves an existing
    // file at the path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = "time_s";
    for (const CsvSource& s : sources) {
        QString name = chart.plot()->graph(s.pen)->name();
        // Inside a quoted CSV field a quote is written twice: a"b becomes "a""b".
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        text += ",\"" + name.toUtf8() + '"';
    }
    if (summary) text += ",summary_column";
    text += '\n';
    joinOnTime(chart, sources, [&](double key, const std::vector<bool>& taking, std::size_t lead) {
        text += QByteArray::number(key, 'f', 3);
        for (std::size_t c = 0; c < sources.size(); ++c) {
            // The comma is written even for a pen without a sample here, so later cells stay under
            // their headings.
            text += ',';
            if (taking[c])
                text += QByteArray::number(chart.sampleValue(sources[c].pen, sources[c].index()),
                                           'g', 8);
        }
        // Pens sharing this row share one column number, taken from the first pen taking part.
        if (summary) text += ',' + QByteArray::number(sources[lead].drawn[sources[lead].at].column);
        text += '\n';
        // Written as it goes: a million rows need not sit in memory twice.
        if (text.size() > (1 << 20)) {
            file.write(text);
            text.clear();
        }
        return true;
    });
    // Writes what remains below the flush size. With no visible pens that is just the heading
    // line. Errors from the earlier writes need no check of their own, since commit() then fails.
    file.write(text);
    if (!file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void addChartExportMenu(StripChart& chart, ChartExportHooks hooks) {
    // Missing hooks are filled in before the connection below copies them into its lambda. The
    // defaults refer to the chart, which is also the connection's context object, so the menu
    // handler ends with it.
    if (!hooks.chooseFile) {
        hooks.chooseFile = [&chart](const QString& caption, const QString& filter,
                                    const QString& suffix) {
            QFileDialog dialog(&chart, caption, QString(), filter);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix(suffix);
            return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                       ? dialog.selectedFiles().front()
                       : QString();
        };
    }
    if (!hooks.warn) {
        hooks.warn = [&chart](const QString& text) {
            QMessageBox::warning(&chart, QStringLiteral("Save chart"), text);
        };
    }
    QCustomPlot* plot = chart.plot();
    // With this policy the plot emits customContextMenuRequested, which the handler below relies
    // on.
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        plot, &QWidget::customContextMenuRequested, &chart, [&chart, hooks](const QPoint& at) {
            QMenu menu(&chart);
            struct Choice {
                QString text, caption, filter, suffix;
                std::function<bool(const QString&, QString&)> save;
            };
            const std::vector<Choice> choices = {
                {QStringLiteral("Save as PNG..."), QStringLiteral("Save chart as PNG"),
                 QStringLiteral("PNG images (*.png)"), QStringLiteral("png"),
                 [&chart](const QString& p, QString& e) { return saveChartPng(chart, p, e); }},
                {QStringLiteral("Save as PDF..."), QStringLiteral("Save chart as PDF"),
                 QStringLiteral("PDF documents (*.pdf)"), QStringLiteral("pdf"),
                 [&chart](const QString& p, QString& e) { return saveChartPdf(chart, p, e); }},
                {QStringLiteral("Save shown data as CSV..."),
                 QStringLiteral("Save shown data as CSV"), QStringLiteral("CSV files (*.csv)"),
                 QStringLiteral("csv"),
                 [&chart](const QString& p, QString& e) { return saveChartCsv(chart, p, e); }},
            };
            std::vector<QAction*> actions;
            // Actions are added in the order of choices, so one index serves both lists.
            for (const auto& choice : choices)
                actions.push_back(menu.addAction(choice.text));
            // The position arrives in plot coordinates, while exec() wants screen coordinates.
            // Dismissing the menu gives nullptr, which matches no action.
            QAction* chosen = menu.exec(chart.plot()->mapToGlobal(at));
            for (std::size_t i = 0; i < actions.size(); ++i) {
                if (chosen != actions[i]) continue;
                const QString path =
                    hooks.chooseFile(choices[i].caption, choices[i].filter, choices[i].suffix);
                QString error;
                // An empty path means the user cancelled, and nothing is saved or reported.
                if (!path.isEmpty() && !choices[i].save(path, error)) hooks.warn(error);
            }
        });
}

}  // namespace thermbench::ui
