/*
 * Holds either a request or a failure, never both: setting one drops the other, and each real
 * change emits changed(). answer() sends the person's choice to whoever holds the request, except
 * for a sample or a failure, which it merely takes away.
 */
#include "App/Shell/MicrophonePanelModel.h"

#include "DuvoKit/Core/Characters.h"
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"

namespace duvo {

MicrophonePanelModel::MicrophonePanelModel(QObject* parent) : QObject(parent) {}

void MicrophonePanelModel::setRequest(std::optional<Request> request) {
    sample_ = false;
    // Clearing the request while a failure shows stops here, as setFailure already emptied
    // `request_`; so the failure stays up.
    if (request == request_ && (!request || !failure_)) return;
    if (request) failure_.reset();
    request_ = std::move(request);
    emit changed();
}

void MicrophonePanelModel::setFailure(std::string why) {
    sample_ = false;
    request_.reset();
    failure_ = std::move(why);
    emit changed();
}

std::string MicrophonePanelModel::question(const std::optional<Request>& request) {
    const bool speaker = request && request->speaker;
    return (request ? Characters::shownName(request->viewer) : std::string("A Mac")) + " wants " +
           (speaker ? "to play this Mac\u2019s sound" : "to use its microphone here");
}

std::string MicrophonePanelModel::detail(const std::optional<Request>& request) {
    if (request && !request->installable) return MicrophoneInstaller::fromThePackage;
    // The driver's one name, as the password prompt gives it.
    return "Install Duvo Microphone and Duvo Speaker? You\u2019ll need this Mac\u2019s password.";
}

bool MicrophonePanelModel::showSample() {
    if (request_ && !sample_) return false;
    setRequest(Request{"Sample Mac", false});
    // Raised after setRequest, which lowers it.
    sample_ = true;
    return true;
}

void MicrophonePanelModel::clearSample() {
    if (sample_) setRequest(std::nullopt);
}

void MicrophonePanelModel::answer(bool install) {
    // The sample has no viewer waiting for an answer.
    if (sample_) {
        clearSample();
        return;
    }
    if (failure_) {
        failure_.reset();
        emit changed();
        return;
    }
    // The request stays until its holder clears it. Where nothing can be installed, even a true
    // answer goes out as false.
    if (request_ && onAnswer) onAnswer(install && request_->installable);
}

}  // namespace duvo
