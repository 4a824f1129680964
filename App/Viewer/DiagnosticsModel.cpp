#include "App/Viewer/DiagnosticsModel.h"

#include "App/Viewer/DiagnosticsView.h"

namespace duvo {

DiagnosticsModel::DiagnosticsModel(QObject* parent) : QObject(parent) {}

bool DiagnosticsModel::store(std::string& member, const std::string& value) {
    if (member == value) return false;
    member = value;
    return true;
}

void DiagnosticsModel::setApp(const std::string& value) {
    if (store(app_, value)) emit appChanged();
}

void DiagnosticsModel::setHost(const std::string& value) {
    if (store(host_, value)) emit hostChanged();
}

void DiagnosticsModel::setCodec(const std::string& value) {
    if (!store(codec_, value)) return;
    emit codecChanged();
    emit panelChanged();
}

void DiagnosticsModel::setResolution(const std::string& value) {
    if (!store(resolution_, value)) return;
    emit resolutionChanged();
    emit panelChanged();
}

void DiagnosticsModel::setHistory(DiagnosticsHistory value) {
    history_ = std::move(value);
    emit historyChanged();
    emit panelChanged();
}

void DiagnosticsModel::modifyHistory(const std::function<void(DiagnosticsHistory&)>& change) {
    change(history_);
    emit historyChanged();
    emit panelChanged();
}

QVariantMap DiagnosticsModel::panel() const {
    return DiagnosticsView::variant(DiagnosticsView::panel(history_, codec_, resolution_));
}

}  // namespace duvo
