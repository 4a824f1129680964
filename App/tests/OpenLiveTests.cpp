// Opening a window of our own through the real controller, session, capture and transport:
// the viewer's `open` ends in decoded frames on a viewer transport in this process.

#include "DuvoPlatform/Media/MediaTransport.h"
#include "HostServeFixture.h"
#include "Waiting.h"

#include <QMetaObject>

// Xlib's macros come after every Qt header.
#include "FixtureWindow.h"

namespace duvo::test {
namespace {

// The window is real and so is the media path, so the test can only wait for a frame to come
// through, not count on one at a given step.
TEST_F(HostServeTest, AnOpenEndsInDecodedFramesOnTheViewer) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    fixtures::FixtureWindow fixture(320, 240);
    fixture.fill(0x3366CC);
    fixture.nameApplication("org.example.Live");

    auto media = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    fixtures::Inbox<YuvFrame> frames;
    // The callbacks are in place before the Open is sent, so nothing that follows from it can find
    // them unset.
    media->onFrame = [&](const YuvFrame& frame) { frames.put(frame); };
    const auto session = Uuid::random();
    // The candidate callback keeps this bare pointer, so the viewer has to outlive the transport's
    // use of it.
    auto* connection = viewer->connection.get();
    media->onCandidate = [connection, session](const std::string& sdp, const std::optional<std::string>& mid,
                                               std::int32_t line) {
        connection->send(Signal::Candidate{session, sdp, mid, line});
    };
    viewer->connection->send(Signal::Open{session, fixture.id()});

    // The host's messages as they come: the offer answered, its candidates taken.
    std::size_t handled = 0;
    // The index lives outside the lambda, so each message is acted on once: with 3 received and 1
    // handled, a call looks at the second and third. Messages of other sessions are passed over.
    const auto take = [&] {
        for (; handled < viewer->received.size(); ++handled) {
            const auto& message = viewer->received[handled];
            if (const auto* offer = message.as<Signal::Offer>(); offer && offer->session == session) {
                viewer->connection->send(Signal::Answer{session, media->answer(offer->sdp)});
            } else if (const auto* candidate = message.as<Signal::Candidate>(); candidate && candidate->session == session) {
                media->add(candidate->sdp, candidate->mid, candidate->line);
            }
        }
    };
    bool arrived = false;
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    // Each round draws another number, so the window keeps changing and capture has new content to
    // send until the first frame arrives.
    for (std::uint32_t drawn = 1; !arrived && std::chrono::steady_clock::now() < until; ++drawn) {
        take();
        fixture.drawNumber(drawn);
        runFor(std::chrono::milliseconds(10));
        arrived = !frames.values().empty();
    }
    ASSERT_TRUE(arrived);
    // The decoded frame has the fixture's own size, 320 by 240, so nothing on the way scaled it.
    EXPECT_EQ(frames.values().front().width, 320);
    EXPECT_EQ(frames.values().front().height, 240);
    ASSERT_EQ(resizedFor(*viewer, session).size(), 1u);
    EXPECT_EQ(resizedFor(*viewer, session).front().width, 320);
    ASSERT_EQ(host->shared().size(), 1u);
    EXPECT_EQ(host->shared().front().bundleID, "org.example.Live");

    // The local transport is closed only after the host has dropped the window from its shared
    // list.
    viewer->connection->send(Signal::Close{session, std::nullopt});
    EXPECT_TRUE(runUntil([&] { return host->shared().empty(); }));
    media->close();
}

}  // namespace
}  // namespace duvo::test
