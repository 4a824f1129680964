#pragma once

#include "DuvoKit/SelfCheck/DiagnosticsHistory.h"
#include "DuvoUI/Picker/KeyedList.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>

namespace duvo {

// What the Diagnostics panel of one opened remote window shows: the window line, the other
// machine's name, the codec, the frame size and the last minute of samples. The texts notify
// only on change; setting the history always notifies, and an in-place change notifies once.
// The panel as the view draws it (DiagnosticsView) follows every change: its graphs and its
// figures are list models whose rows keep their place, so a new sample re-draws the lines and
// the figures that changed and makes nothing anew. Main thread only.
class DiagnosticsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString app READ appText NOTIFY appChanged)
    Q_PROPERTY(QString host READ hostText NOTIFY hostChanged)
    // Rows read as `entry`: a graph's title, value, scale, lines (how many), points0/points1
    // and colour0/colour1; a figure's label and value.
    Q_PROPERTY(QObject* graphs READ graphRows CONSTANT)
    Q_PROPERTY(QObject* figures READ figureRows CONSTANT)
    Q_PROPERTY(QString caption READ captionText NOTIFY captionChanged)

public:
    explicit DiagnosticsModel(QObject* parent = nullptr);

    const std::string& app() const { return app_; }
    const std::string& host() const { return host_; }
    const std::string& codec() const { return codec_; }
    const std::string& resolution() const { return resolution_; }
    const DiagnosticsHistory& history() const { return history_; }

    void setApp(const std::string& value);
    void setHost(const std::string& value);
    void setCodec(const std::string& value);
    void setResolution(const std::string& value);
    void setHistory(DiagnosticsHistory value);
    // Changes the history where it is (the session appends each sample so); one notification.
    void modifyHistory(const std::function<void(DiagnosticsHistory&)>& change);

signals:
    void appChanged();
    void hostChanged();
    void codecChanged();
    void resolutionChanged();
    void historyChanged();
    void captionChanged();

private:
    QString appText() const { return QString::fromStdString(app_); }
    QString hostText() const { return QString::fromStdString(host_); }
    QObject* graphRows() { return &graphs_; }
    QObject* figureRows() { return &figures_; }
    QString captionText() const { return caption_; }
    bool store(std::string& member, const std::string& value);
    // Works the panel out again from the codec, size and history.
    void showPanel();

    std::string app_;
    std::string host_;
    std::string codec_ = "\u2014";
    std::string resolution_ = "\u2014";
    DiagnosticsHistory history_;
    ui::KeyedList graphs_;
    ui::KeyedList figures_;
    QString caption_;
};

}  // namespace duvo
