#pragma once

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerSession.h"

#include <memory>

namespace duvo {

// A ViewerSession as its host link and the controller see it: made with its transport, meter
// and frame sink from what `open` hands over, and taking a kept session's window and picture
// when it restores one.
class WindowSession : public LinkSession {
public:
    static std::shared_ptr<WindowSession> make(ViewerController::Opening opening);

    void answer(const std::string& offer) override;
    void add(const Signal::Candidate& candidate) override;
    void notice(const std::string& text) override;
    void received(const std::string& app, const std::vector<MenuEntry>& menus) override;
    void setHostPart(double encode, double send) override;
    bool hasWindow() const override;
    bool pictured() const override;
    void accepted(double width, double height, std::int64_t number, double maxWidth, double maxHeight) override;
    void live() override;
    void lost() override;
    void offline() override;
    void closedOnHost(bool stopped, bool revoked) override;
    void revoked() override;
    void stop(const std::string& reason) override;
    void refused(const std::string& reason) override;
    void endMedia(const std::string& reason) override;
    void start() override;
    bool setViewOnly(bool viewOnly) override;
    void setLocked(bool locked, std::function<void()> unlock) override;
    std::optional<Point> topLeft() const override;
    void moveTo(Point corner) override;
    void retitle(const std::string& title) override;
    void showPopups(const std::vector<PopupPicture>& popups) override;
    std::optional<Rect> frame() const override;
    bool isKey() const override;
    void front() override;
    void close() override;

    const std::shared_ptr<ViewerSession>& session() const { return session_; }

private:
    std::shared_ptr<ViewerSession> session_;
    std::shared_ptr<MediaTransport> transport_;
};

}  // namespace duvo
