#pragma once

#include "App/Viewer/Mac.h"

#include <QAbstractListModel>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

class ViewerController;

// The rows of the "Add a Mac" window, one per Mac the viewer knows in the viewer's order,
// with the viewer's problem text, and the calls its buttons make. It follows a viewer
// controller (follow) or is set directly.
class AddMacModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        SymbolRole,
        SubtitleRole,
        // "checking", "notPaired", "unavailable", "connecting", "codes" or "connected".
        StateRole,
        CodeRole,
        TintedRole,
        // "connect", "connected" or "" (nothing at the row's end).
        TrailingRole,
        LastRole,
        // Codes Match was pressed here for the shown code: the other Mac's confirmation is awaited.
        ConfirmedRole,
    };

    explicit AddMacModel(QObject* parent = nullptr);

    void setMacs(std::vector<Mac> macs);
    void setProblem(std::optional<std::string> problem);
    const std::vector<Mac>& macs() const { return macs_; }

    // Takes the viewer's Macs and problem now and after each change, and acts through it.
    // The model holds the viewer weakly.
    void follow(const std::shared_ptr<ViewerController>& viewer);

    int count() const { return int(macs_.size()); }
    QString problem() const { return problem_ ? QString::fromStdString(*problem_) : QString(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's second line: the model and the state's text, or the state's text alone.
    static std::string subtitle(const Mac& mac);
    // A typed address without the blanks (Unicode space separators, tab) at either end.
    static QString trimmed(const QString& address);

    // The window's actions; each calls one of the callbacks below, on the main thread.
    Q_INVOKABLE bool canConnect(const QString& address) const;
    Q_INVOKABLE void connectTo(const QString& address);
    Q_INVOKABLE void pair(const QString& id);
    Q_INVOKABLE void cancelPairing(const QString& id);
    // Confirms the pairing only while the Mac still shows `code`, the code the person compared.
    Q_INVOKABLE void confirmPairing(const QString& id, const QString& code);

    std::function<void(const std::string& address)> onConnect;
    std::function<void(const std::string& id)> onPair;
    std::function<void(const std::string& id)> onCancel;
    std::function<void(const std::string& id)> onConfirm;
    // The names of the actions above that are not set.
    std::vector<std::string> unwired() const;

signals:
    void countChanged();
    void problemChanged();

private:
    std::vector<Mac> macs_;
    std::optional<std::string> problem_;
    // The code confirmed here, by Mac id, while that pairing still shows it.
    std::map<std::string, std::string> confirmed_;
};

}  // namespace duvo
