/*
 * Implements the viewer's microphone by handing every call to a MicrophoneSender, which the
 * factory wraps so that callers see only the abstract interface.
 */
#include "App/Viewer/ViewerMicrophone.h"

#include "DuvoPlatform/Sound/MicrophoneSender.h"

namespace duvo {
namespace {

class SenderMicrophone : public ViewerMicrophone {
public:
    explicit SenderMicrophone(Send send) : sender_(false, std::move(send)) {}

    void start(const std::string& deviceUID) override { sender_.start(deviceUID); }
    void startTone(bool steady) override {
        // Copied at each start, so a callback set later waits for the next one.
        sender_.onBeep = onBeep;
        sender_.startTone(steady);
    }
    void stop() override { sender_.stop(); }

private:
    MicrophoneSender sender_;
};

}  // namespace

std::shared_ptr<ViewerMicrophone> ViewerMicrophone::make(Send send) {
    return std::make_shared<SenderMicrophone>(std::move(send));
}

}  // namespace duvo
