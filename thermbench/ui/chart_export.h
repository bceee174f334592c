// Saving a strip chart for a report: the picture as PNG or PDF, and the samples on screen as CSV.
// Offered from the chart's context menu; the window's behaviour is otherwise unchanged.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace thermbench::ui {

class StripChart;

struct ChartExportHooks {
    // Asks for a file to write; empty when the user cancels. Empty hook: the file dialog.
    std::function<QString(const QString& caption, const QString& filter, const QString& suffix)>
        chooseFile;
    // Tells of a failure. Empty hook: a warning box.
    std::function<void(const QString& text)> warn;
};

// Each writes the whole file or nothing (a temporary file is renamed into place at the end);
// false and the reason in `error` when it could not.
bool saveChartPng(StripChart& chart, const QString& path, QString& error);
bool saveChartPdf(StripChart& chart, const QString& path, QString& error);
// Rows a CSV holds sample by sample; a longer time range is saved as the chart draws it.
inline constexpr qint64 kCsvSampleRows = 1'000'000;

// One row per sample time within the visible time range, "time_s" then one column per visible
// pen named by its legend; a pen without a sample at that time leaves its cell empty. Past
// kCsvSampleRows rows, only the samples the chart draws: per pixel column each pen's first,
// least, greatest and last, and a last column "summary_column" with the column's number (0 at
// the plot's left edge).
bool saveChartCsv(const StripChart& chart, const QString& path, QString& error);

// Adds the context menu (Save as PNG, Save as PDF, Save shown data as CSV) to the chart.
void addChartExportMenu(StripChart& chart, ChartExportHooks hooks = {});

}  // namespace thermbench::ui
