// The viewer's audio link against the host's, over loopback inside a private PipeWire: the
// offer, the answer and the candidates cross as the two controllers pass them, and the
// viewer's tone reaches the host's microphone feed.

#include "App/Host/HostAudioLink.h"
#include "App/Viewer/ViewerAudioLink.h"
#include "App/Viewer/ViewerMicrophone.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace duvo::test {
namespace {

// Holds the two ends of one audio link under the same id. Signals from the host are queued in
// toViewer and handed over by connect() and passCandidates(), while the viewer's candidates go
// straight to the host. The host's log lines are the evidence for what it heard.
class LiveLinkViewer : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        if (!std::getenv("DUVO_PIPEWIRE_CONFIG")) GTEST_SKIP() << "needs scripts/with-pipewire";
        // Set before the links are made, so their first lines are caught too. The lock guards
        // lines because a log call may come from another thread than the test's.
        EventLog::setObserver([this](std::string_view category, std::string_view message) {
            std::lock_guard guard(lock);
            lines.emplace_back(message);
        });
        const Uuid id = Uuid::random();
        host = HostAudioLink::make(id, [this](const Signal& message) { toViewer.push_back(message); });
        viewer = ViewerAudioLink::make(id);
        viewer->onCandidate = [this](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            host->add(sdp, mid, line);
        };
        viewer->onEnded = [this](const std::string&) { ++ended; };
    }
    // Runs after a skipped SetUp as well, when neither link exists. The observer captures this
    // fixture and has to be taken out before the fixture is destroyed.
    void TearDown() override {
        if (viewer) viewer->close();
        if (host) host->close();
        EventLog::setObserver({});
    }

    // The host offers, the viewer answers, and the host's candidates reach the viewer.
    void connect() {
        host->start();
        // Searches anew at each use, because another signal pushed into the vector can invalidate
        // an iterator kept from before.
        const auto offered = [&] {
            return std::find_if(toViewer.begin(), toViewer.end(), [](const Signal& s) { return s.is<Signal::Offer>(); });
        };
        ASSERT_TRUE(runUntil([&] { return offered() != toViewer.end(); }));
        std::optional<std::string> answer;
        viewer->answer(offered()->as<Signal::Offer>()->sdp,
                       [&](std::optional<std::string> sdp, const std::string&) { answer = std::move(sdp); });
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        host->accept(*answer);
        given = 0;
        passCandidates();
    }
    // The index given counts all signals looked at, not just candidates, so a call goes on where
    // the last one stopped and adds no candidate twice. Other signals, such as the offer, are
    // passed over.
    void passCandidates() {
        for (; given < toViewer.size(); ++given) {
            if (const auto* candidate = toViewer[given].as<Signal::Candidate>()) {
                viewer->add(candidate->sdp, candidate->mid, candidate->line);
            }
        }
    }
    bool loggedStarting(const std::string& start) {
        std::lock_guard guard(lock);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
    }

    std::shared_ptr<HostAudioLink> host;
    std::shared_ptr<ViewerAudioLink> viewer;
    std::vector<Signal> toViewer;
    std::size_t given = 0;
    std::atomic<int> ended = 0;
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST_F(LiveLinkViewer, TheViewersToneReachesTheHostsFeedAndNothingComesAfterTheClose) {
    ASSERT_NO_FATAL_FAILURE(connect());
    viewer->startPlayer();
    viewer->setVolume(0.5f);
    auto microphone = ViewerMicrophone::make([link = viewer](const Bytes& packet) { link->send(packet); });
    microphone->startTone(true);
    // With the driver the tone plays into Duvo Microphone; without it the host says it cannot.
    const std::string prefix = host->prefix() + ": the viewer";
    const std::string heard = AudioDevices::microphoneInstalled() ? prefix + "\u2019s microphone plays into Duvo Microphone"
                                                                  : prefix + " sends its microphone, but Duvo Microphone";
    EXPECT_TRUE(runUntil(
        [&] {
            // Candidates can still turn up after connect() has returned, so each look at the log
            // first hands over the new ones.
            passCandidates();
            return loggedStarting(heard);
        },
        std::chrono::seconds(20)));
    microphone->stop();

    viewer->close();
    host->close();
    host.reset();
    // Gives a late callback time to show itself: onEnded must stay silent when the link was closed
    // from this side.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(ended.load(), 0);
}

}  // namespace
}  // namespace duvo::test
