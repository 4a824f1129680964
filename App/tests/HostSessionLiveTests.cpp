// A host session over the real capture and transport: a window of our own on the test
// environment's X server, shared to a viewer-role transport in this process over loopback.

#include "App/Session/HostSession.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "SessionFixture.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Xlib's macros come after every Qt header.
#include "FixtureWindow.h"

namespace duvo::test {
namespace {

TEST(HostSessionLive, AWindowIsSharedToAViewerAndArrivesAtItsSize) {
    application();
    LogLines log("host");
    fixtures::FixtureWindow fixture(320, 240);
    fixture.fill(0x3366CC);
    const WindowInfo window{fixture.id(), "Duvo Fixture", "org.example.fixture", "Duvo fixture", 320, 240};

    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    fixtures::Inbox<YuvFrame> frames;
    viewer->onFrame = [&](const YuvFrame& frame) { frames.put(frame); };

    auto session = HostSession::make(Uuid::random(), window, LinkBudget::unmeasured);
    std::vector<std::string> offers;
    // Each side's callbacks hold the other side weakly. With shared pointers the viewer would keep
    // the session alive and the session the viewer, and neither would ever be freed.
    std::weak_ptr<MediaTransport> toViewer = viewer;
    session->send = [&offers, toViewer](const Signal& message) {
        if (auto offer = message.as<Signal::Offer>()) offers.push_back(offer->sdp);
        if (auto candidate = message.as<Signal::Candidate>()) {
            if (auto target = toViewer.lock()) target->add(candidate->sdp, candidate->mid, candidate->line);
        }
    };
    std::vector<std::string> ended;
    session->onEnded = [&](const std::string& reason) { ended.push_back(reason); };
    std::weak_ptr<HostSession> toHost = session;
    viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto host = toHost.lock()) host->transport->add(sdp, mid, line);
    };

    session->start(fixture.id());
    // `start` without a callback does its work before it returns, so the offer is already here and
    // can be answered on the next line.
    ASSERT_EQ(offers.size(), 1u);
    session->accept(viewer->answer(offers[0]));

    bool arrived = false;
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    // The number drawn changes on each turn, so there is a new picture to capture until the first
    // frame has come through. Each turn also runs the event loop once and waits at most 20 ms,
    // within the overall limit.
    for (std::uint32_t drawn = 1; !arrived && std::chrono::steady_clock::now() < until; ++drawn) {
        fixture.drawNumber(drawn);
        QCoreApplication::processEvents();
        arrived = frames.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(frames.values().front().width, 320);
    EXPECT_EQ(frames.values().front().height, 240);
    // The newest frame went again as a sharp refresh when media connected.
    EXPECT_TRUE(runUntil([&] { return Json::parse(session->summary())["sharpRefreshBytes"].get<std::int64_t>() > 0; }));
    // One statistics pass, so the summary has the figures of a running stream.
    session->logStatistics();

    session->stop("closed by the viewer");
    viewer->close();
    // A stop that was asked for is not reported as an end of the session's own, so `onEnded` has
    // stayed silent.
    EXPECT_TRUE(ended.empty());

    const std::string tag = "session " + session->tag();
    EXPECT_TRUE(log.has(tag + ": sharing Duvo Fixture “Duvo fixture” 320×240 pt, capture interval 1/60 s"));
    const auto lines = log.all();
    // The summary must be the very next line after the one that names the reason. Both asserts
    // come before that line is read, since an iterator past the last line cannot be dereferenced.
    const auto end = std::find(lines.begin(), lines.end(), tag + " ended: closed by the viewer");
    ASSERT_NE(end, lines.end());
    ASSERT_NE(end + 1, lines.end());
    const std::string summaryLine = *(end + 1);
    ASSERT_TRUE(summaryLine.starts_with("summary {"));
    // The word `summary` and its space are 8 characters, so the JSON starts at index 8. Writing
    // the parsed value out again must give the same text, so the line is already in the form
    // `dump` produces.
    const Json summary = Json::parse(summaryLine.substr(8));
    EXPECT_EQ(summaryLine, "summary " + summary.dump());
    EXPECT_EQ(summary.size(), 24u);
    EXPECT_EQ(summary["app"], "org.example.fixture");
    EXPECT_EQ(summary["session"], session->id.text());
    EXPECT_EQ(summary["codec"], "H264");
    EXPECT_EQ(summary["width"], 320);
    EXPECT_EQ(summary["height"], 240);
    EXPECT_GE(summary["framesEncoded"].get<std::int64_t>(), 1);
    EXPECT_GE(summary["sharpRefreshBytes"].get<std::int64_t>(), 1);
}

}  // namespace
}  // namespace duvo::test
