#include "chart_export.h"

#include <qcustomplot.h>
#include <sys/stat.h>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTemporaryFile>
#include <map>
#include <optional>
#include <vector>

#include "strip_chart.h"

namespace thermbench::ui {

namespace {

// QCustomPlot writes straight to the path: write a temporary file beside it and rename it, so
// that a failed save leaves no file that looks complete.
bool saveThroughTemporary(const QString& path, QString& error,
                          const std::function<bool(const QString&)>& write) {
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.XXXXXX.") + target.suffix());
    if (!temporary.open()) {
        error = QStringLiteral("cannot write in %1: %2")
                    .arg(target.absolutePath(), temporary.errorString());
        return false;
    }
    temporary.close();
    // QTemporaryFile makes the file private: give it the mode of the file it replaces, or the mode
    // a plain create gives (as the CSV gets).
    struct stat existing {};
    const QByteArray targetName = QFile::encodeName(path);
    mode_t mode = 0;
    if (stat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(QFile::encodeName(temporary.fileName()).constData(), mode);
    if (!write(temporary.fileName()) || QFileInfo(temporary.fileName()).size() == 0) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    QFile::remove(path);
    if (!QFile::rename(temporary.fileName(), path)) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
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
        return chart.plot()->savePdf(file, chart.plot()->width(), chart.plot()->height(),
                                     QCP::epNoCosmetic, QStringLiteral("Thermbench"),
                                     QStringLiteral("Strip chart"));
    });
}

bool saveChartCsv(const StripChart& chart, const QString& path, QString& error) {
    std::vector<int> pens;
    for (int p = 0; p < chart.penCount(); ++p)
        if (chart.penVisible(p)) pens.push_back(p);
    // Samples of one reading share its time; join the pens on it.
    std::map<double, std::vector<std::optional<double>>> rows;
    QCPRange range;
    bool haveRange = false;
    for (std::size_t column = 0; column < pens.size(); ++column) {
        QCPGraph* graph = chart.plot()->graph(pens[column]);
        if (!haveRange) {
            range = graph->keyAxis()->range();
            haveRange = true;
        }
        for (auto it = graph->data()->findBegin(range.lower, false);
             it != graph->data()->constEnd() && it->key <= range.upper; ++it) {
            auto& row = rows[it->key];
            row.resize(pens.size());
            row[column] = it->value;
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = "time_s";
    for (int p : pens) {
        QString name = chart.plot()->graph(p)->name();
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        text += ",\"" + name.toUtf8() + '"';
    }
    text += '\n';
    for (const auto& [key, values] : rows) {
        text += QByteArray::number(key, 'f', 3);
        for (const auto& value : values) {
            text += ',';
            if (value) text += QByteArray::number(*value, 'g', 8);
        }
        text += '\n';
    }
    file.write(text);
    if (!file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void addChartExportMenu(StripChart& chart, ChartExportHooks hooks) {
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
            for (const auto& choice : choices)
                actions.push_back(menu.addAction(choice.text));
            QAction* chosen = menu.exec(chart.plot()->mapToGlobal(at));
            for (std::size_t i = 0; i < actions.size(); ++i) {
                if (chosen != actions[i]) continue;
                const QString path =
                    hooks.chooseFile(choices[i].caption, choices[i].filter, choices[i].suffix);
                QString error;
                if (!path.isEmpty() && !choices[i].save(path, error)) hooks.warn(error);
            }
        });
}

}  // namespace thermbench::ui
