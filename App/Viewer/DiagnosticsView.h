#pragma once

#include "DuvoKit/SelfCheck/DiagnosticsHistory.h"
#include "DuvoUI/Picker/KeyedList.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// The figures half of the Diagnostics panel (the QML view "DiagnosticsView.qml" draws them):
// the three graphs with their value texts and scales, the figures grid and the caption, all
// from one history. Figures that are not finite show "—" and are never converted to integers.
namespace DiagnosticsView {

struct Graph {
    std::string title;
    std::string value;
    std::vector<std::vector<double>> series;
    double top = 0;
    std::string scaleLabel;
    std::vector<std::string> colours;
};

struct Row {
    std::string label;
    std::string value;
};

struct Panel {
    std::vector<Graph> graphs;
    std::vector<Row> rows;
    std::string caption;
};

// One graph: its top from all of its series together, with the floor and step.
Graph graph(const std::string& title, const std::string& value, std::vector<std::vector<double>> series, double floor,
            double step, std::vector<std::string> colours);
Row row(const std::string& label, const std::string& value);
// The scale label: "%.0f" below 10, else the whole part; "—" when the top is not finite.
std::string scaleLabel(double top);
// "59 decoded · 30 shown" from the newest rates; "—" when either is not finite.
std::string frames(double decoded, double shown);

Panel panel(const DiagnosticsHistory& history, const std::string& codec, const std::string& resolution);

// A series drawn in a box: the newest value on the right edge, 59 steps across the width,
// values clamped to the top and kept 2 points off both edges. Empty below two values or when
// the top is not above 0. Values that are not finite are drawn at 0.
std::vector<QPointF> sparkline(const std::vector<double>& values, double top, const QRectF& box);

// The panel's graphs and figures as rows of the view's lists. Graphs are keyed by their place,
// so the third one changes in place between latency and round trip; figures by their label.
std::vector<ui::KeyedList::Row> graphRows(const Panel& panel);
std::vector<ui::KeyedList::Row> figureRows(const Panel& panel);

}  // namespace DiagnosticsView

}  // namespace duvo
