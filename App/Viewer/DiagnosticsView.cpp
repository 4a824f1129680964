#include "App/Viewer/DiagnosticsView.h"

#include "DuvoKit/SelfCheck/Figures.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace duvo::DiagnosticsView {

namespace {

constexpr const char* dash = "\u2014";
// The graph box inside the 320-point panel with its 16-point insets.
constexpr QRectF graphBox(0, 0, 288, 44);

std::string wholePart(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(value) == 0 ? 0.0 : std::trunc(value));
    return text;
}

template <typename Pick>
std::vector<double> series(const DiagnosticsHistory& history, Pick pick) {
    std::vector<double> values;
    values.reserve(history.samples.size());
    for (const auto& sample : history.samples) values.push_back(pick(sample));
    return values;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

std::string scaleLabel(double top) {
    if (!std::isfinite(top)) return dash;
    if (top < 10) {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", top);
        return text;
    }
    return wholePart(top);
}

std::string frames(double decoded, double shown) {
    if (!std::isfinite(decoded) || !std::isfinite(shown)) return dash;
    return wholePart(decoded) + " decoded \u00B7 " + wholePart(shown) + " shown";
}

Graph graph(const std::string& title, const std::string& value, std::vector<std::vector<double>> lines, double floor,
            double step, std::vector<std::string> colours) {
    std::vector<double> all;
    for (const auto& line : lines) all.insert(all.end(), line.begin(), line.end());
    const double top = DiagnosticsHistory::scale(all, floor, step);
    return Graph{title, value, std::move(lines), top, scaleLabel(top), std::move(colours)};
}

Row row(const std::string& label, const std::string& value) { return Row{label, value}; }

Panel panel(const DiagnosticsHistory& history, const std::string& codec, const std::string& resolution) {
    const DiagnosticsSample* newest = history.samples.empty() ? nullptr : &history.samples.back();
    const auto newestOf = [&](std::optional<double> DiagnosticsSample::*field) {
        return newest ? newest->*field : std::nullopt;
    };
    const bool latency = newest && newest->latency;
    Panel made;
    made.graphs.push_back(graph("Received", newest ? Figures::megabits(newest->megabits) : dash,
                                {series(history, [](const auto& s) { return s.megabits; })}, 5, 5, {"blue"}));
    made.graphs.push_back(graph("Frames a second", newest ? frames(newest->decodedFPS, newest->shownFPS) : dash,
                                {series(history, [](const auto& s) { return s.decodedFPS; }),
                                 series(history, [](const auto& s) { return s.shownFPS; })},
                                90, 30, {"green", "mint"}));
    if (latency) {
        made.graphs.push_back(graph("Latency", Figures::milliseconds(newest->latency),
                                    {series(history, [](const auto& s) { return s.latency.value_or(0); })}, 50, 25, {"orange"}));
    } else {
        made.graphs.push_back(graph("Network round trip", Figures::milliseconds(newestOf(&DiagnosticsSample::roundTrip)),
                                    {series(history, [](const auto& s) { return s.roundTrip.value_or(0); })}, 25, 25,
                                    {"orange"}));
    }
    made.rows.push_back(row("Other Mac", Figures::milliseconds(newestOf(&DiagnosticsSample::host))));
    made.rows.push_back(row("This Mac", Figures::milliseconds(newestOf(&DiagnosticsSample::here))));
    made.rows.push_back(row("Codec", codec));
    made.rows.push_back(row("Size", resolution));
    if (latency) made.rows.push_back(row("Network round trip", Figures::milliseconds(newest->roundTrip)));
    made.rows.push_back(row("Jitter buffer", Figures::milliseconds(newestOf(&DiagnosticsSample::jitterBuffer))));
    made.rows.push_back(row("Decoding", Figures::milliseconds(newestOf(&DiagnosticsSample::decode))));
    made.rows.push_back(row("Packets lost", newest ? std::to_string(newest->packetsLost) : dash));
    if (newest && newest->soundBuffer) made.rows.push_back(row("Sound buffer", Figures::milliseconds(newest->soundBuffer)));
    made.caption = latency ? "Latency from the other Mac\u2019s screen to decoded here, read from the test pattern."
                           : "Other Mac: from its screen to sent. This Mac: from the first packet to decoded. The crossing "
                             "between them can\u2019t be measured on its own, so there is no total for this window.";
    return made;
}

std::vector<QPointF> sparkline(const std::vector<double>& values, double top, const QRectF& box) {
    const std::size_t count = values.size();
    if (count < 2 || !(top > 0) || !std::isfinite(top)) return {};
    const double step = box.width() / double(DiagnosticsHistory::seconds - 1);
    const double first = box.right() - step * double(count - 1);
    std::vector<QPointF> points;
    points.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const double value = std::isfinite(values[index]) ? std::max(0.0, values[index]) : 0.0;
        const double y = box.bottom() - 2 - (std::min(value, top) / top) * (box.height() - 4);
        points.emplace_back(first + step * double(index), y);
    }
    return points;
}

std::vector<ui::KeyedList::Row> graphRows(const Panel& panel) {
    std::vector<ui::KeyedList::Row> rows;
    for (std::size_t place = 0; place < panel.graphs.size(); ++place) {
        const auto& graph = panel.graphs[place];
        QVariantMap entry{{QStringLiteral("title"), text(graph.title)},
                          {QStringLiteral("value"), text(graph.value)},
                          {QStringLiteral("scale"), text(graph.scaleLabel)},
                          {QStringLiteral("lines"), int(graph.series.size())}};
        // Two lines at most (decoded and shown); each drawn by a shape of its own that stays.
        for (std::size_t index = 0; index < 2; ++index) {
            const QString number = QString::number(index);
            const bool drawn = index < graph.series.size();
            QVariantList points;
            if (drawn) {
                for (const auto& point : sparkline(graph.series[index], graph.top, graphBox)) points.append(point);
            }
            entry.insert(QStringLiteral("points") + number, points);
            entry.insert(QStringLiteral("colour") + number,
                         drawn ? text(graph.colours[index % graph.colours.size()]) : QString());
        }
        rows.emplace_back(QString::number(place), std::move(entry));
    }
    return rows;
}

std::vector<ui::KeyedList::Row> figureRows(const Panel& panel) {
    std::vector<ui::KeyedList::Row> rows;
    for (const auto& row : panel.rows) {
        const QString label = text(row.label);
        rows.emplace_back(label, QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), text(row.value)}});
    }
    return rows;
}

}  // namespace duvo::DiagnosticsView
