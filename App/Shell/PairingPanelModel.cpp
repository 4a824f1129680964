#include "App/Shell/PairingPanelModel.h"

#include "App/Host/HostController.h"
#include "App/Shell/MacSymbol.h"

namespace duvo {

PairingPanelModel::PairingPanelModel(QObject* parent) : QObject(parent) {}

void PairingPanelModel::setRequest(std::optional<Request> request) {
    if (request == request_) return;
    request_ = std::move(request);
    emit changed();
}

void PairingPanelModel::setJustPaired(std::optional<std::string> name) {
    if (name == justPaired_) return;
    justPaired_ = std::move(name);
    emit changed();
}

void PairingPanelModel::follow(const std::shared_ptr<HostController>& host) {
    std::weak_ptr<HostController> weak = host;
    auto takeRequest = [this, weak] {
        auto held = weak.lock();
        if (!held) return;
        const auto& request = held->request();
        setRequest(request ? std::optional<Request>(Request{request->viewer, request->model, request->address, request->code})
                           : std::nullopt);
    };
    auto takePaired = [this, weak] {
        if (auto held = weak.lock()) setJustPaired(held->justPaired());
    };
    connect(host.get(), &HostController::requestChanged, this, takeRequest);
    connect(host.get(), &HostController::justPairedChanged, this, takePaired);
    takeRequest();
    takePaired();
    onDecline = [weak] {
        if (auto held = weak.lock()) held->decline();
    };
    onConfirm = [weak](bool control, bool sound, bool clipboard) {
        if (auto held = weak.lock()) held->confirm(control, sound, clipboard);
    };
}

QString PairingPanelModel::viewer() const { return request_ ? QString::fromStdString(request_->viewer) : QString(); }

QString PairingPanelModel::details() const {
    return request_ ? QString::fromStdString(details(request_->model, request_->address)) : QString();
}

QString PairingPanelModel::symbol() const {
    return QString::fromStdString(MacSymbol::name(request_ ? request_->model : std::nullopt));
}

QString PairingPanelModel::code() const { return request_ ? QString::fromStdString(request_->code) : QString(); }

QString PairingPanelModel::justPaired() const { return justPaired_ ? QString::fromStdString(*justPaired_) : QString(); }

std::string PairingPanelModel::details(const std::optional<std::string>& model, const std::string& address) {
    return model ? *model + " \u00B7 " + address : address;
}

void PairingPanelModel::decline() {
    if (onDecline) onDecline();
}

void PairingPanelModel::confirm(bool control, bool sound, bool clipboard) {
    if (onConfirm) onConfirm(control, sound, clipboard);
}

}  // namespace duvo
