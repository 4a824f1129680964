#include "App/Viewer/DiagnosticsModel.h"

#include "App/Viewer/DiagnosticsView.h"

namespace duvo {

DiagnosticsModel::DiagnosticsModel(QObject* parent) : QObject(parent) { showPanel(); }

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
    showPanel();
}

void DiagnosticsModel::setResolution(const std::string& value) {
    if (!store(resolution_, value)) return;
    emit resolutionChanged();
    showPanel();
}

void DiagnosticsModel::setHistory(DiagnosticsHistory value) {
    history_ = std::move(value);
    emit historyChanged();
    showPanel();
}

void DiagnosticsModel::modifyHistory(const std::function<void(DiagnosticsHistory&)>& change) {
    change(history_);
    emit historyChanged();
    showPanel();
}

void DiagnosticsModel::showPanel() {
    const auto panel = DiagnosticsView::panel(history_, codec_, resolution_);
    graphs_.assign(DiagnosticsView::graphRows(panel));
    figures_.assign(DiagnosticsView::figureRows(panel));
    const QString caption = QString::fromStdString(panel.caption);
    if (caption == caption_) return;
    caption_ = caption;
    emit captionChanged();
}

}  // namespace duvo
