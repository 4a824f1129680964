#pragma once

#include "DuvoKit/SelfCheck/DiagnosticsHistory.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>

namespace duvo {

// What the Diagnostics panel of one opened remote window shows: the window line, the other
// machine's name, the codec, the frame size and the last minute of samples. The texts notify
// only on change; setting the history always notifies, and an in-place change notifies once.
// `panel` is the whole panel worked out for the view (DiagnosticsView). Main thread only.
class DiagnosticsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString app READ appText NOTIFY appChanged)
    Q_PROPERTY(QString host READ hostText NOTIFY hostChanged)
    Q_PROPERTY(QVariantMap panel READ panel NOTIFY panelChanged)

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

    QVariantMap panel() const;

signals:
    void appChanged();
    void hostChanged();
    void codecChanged();
    void resolutionChanged();
    void historyChanged();
    void panelChanged();

private:
    QString appText() const { return QString::fromStdString(app_); }
    QString hostText() const { return QString::fromStdString(host_); }
    bool store(std::string& member, const std::string& value);

    std::string app_;
    std::string host_;
    std::string codec_ = "\u2014";
    std::string resolution_ = "\u2014";
    DiagnosticsHistory history_;
};

}  // namespace duvo
