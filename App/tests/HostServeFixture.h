#pragma once

// What the serving tests share: a controller whose window sessions run over a fake transport
// and capture, a viewer paired to it over the real connection, windows of our own on the test
// environment's X server, and the messages the viewer received, by case.

#include "CatalogFixture.h"
#include "FakeInputBackend.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace duvo::test {

class HostServeTest : public CatalogTest {
protected:
    // The controller's options with the fakes in place; the clock is the test's.
    HostController::Options serveOptions() {
        auto options = testOptions();
        options.makeSession = [this](const Uuid& id, const WindowInfo& window, const LinkBudget& budget) {
            HostSession::Services services;
            services.transport = [this](LinkBudget given, bool sound) {
                transports.push_back(std::make_shared<FakeTransport>(given, sound, 0));
                return transports.back();
            };
            services.capture = [this] {
                captures.push_back(std::make_shared<StartingCapture>());
                captures.back()->onStart = onCaptureStart;
                captures.back()->ownerPid = windowOwner;
                return captures.back();
            };
            services.clock = clock.clock();
            services.accessibility = [] { return true; };
            services.readMenus = [](std::int32_t, std::function<void(HostMenus::Read)>) {};
            services.pressMenu = [this](std::int32_t, std::vector<std::int64_t> path, std::string,
                                        std::function<void(HostMenus::Pressed)>) { presses.push_back(path); };
            services.isKey = [](std::uint32_t) { return true; };
            services.input = [this](std::uint32_t shared, std::int32_t pid) -> std::unique_ptr<HostInput> {
                if (!inputBackend) return nullptr;
                inputBackend->focused = InputBackend::Focus{shared, 0};
                return std::make_unique<HostInput>(shared, pid, inputBackend, [](std::uint32_t) { return true; },
                                                   [this] { return clock.now(); });
            };
            auto session = HostSession::make(id, window, budget, services);
            sessions.push_back(session);
            return session;
        };
        options.accessibility = [] { return true; };
        options.readMenus = [this](std::int32_t pid, std::function<void(HostMenus::Read)> done) {
            menuReads.push_back(pid);
            done(HostMenus::Read{{}, 0.012});
        };
        options.clipboardChanges = [this] { return clipboardChanges; };
        options.readClipboard = [this](auto done) { done(clipboard); };
        options.writeClipboard = [this](const std::vector<ClipboardItem>& items) {
            written.push_back(items);
            return ++clipboardChanges;
        };
        return options;
    }

    // A viewer paired with the permissions given.
    std::unique_ptr<TestViewer> pairWith(bool control, bool clipboard, std::string name = "Atelier") {
        auto viewer = std::make_unique<TestViewer>();
        viewer->name = std::move(name);
        viewer = pairViewer(std::move(viewer));
        host->setPermission(viewer->deviceID, control, std::nullopt, clipboard);
        return viewer;
    }

    // A window of this process that may be shared.
    std::uint32_t shareable(int width = 400, int height = 300) {
        return windows->open({.width = width, .height = height, .title = "Draft", .wmClass = "org.example.Editor"});
    }

    // Opens the window in a new session and waits for its first `resized`.
    Uuid opened(TestViewer& viewer, std::uint32_t window) {
        const auto id = Uuid::random();
        const auto before = resizedFor(viewer, id).size();
        viewer.connection->send(Signal::Open{id, window});
        EXPECT_TRUE(runUntil([&] { return resizedFor(viewer, id).size() > before; }));
        return id;
    }

    template <class Case>
    static std::vector<Case> receivedOf(const TestViewer& viewer) {
        std::vector<Case> found;
        for (const auto& message : viewer.received) {
            if (const auto* value = message.as<Case>()) found.push_back(*value);
        }
        return found;
    }
    static std::vector<Signal::Resized> resizedFor(const TestViewer& viewer, const Uuid& session) {
        std::vector<Signal::Resized> found;
        for (const auto& resized : receivedOf<Signal::Resized>(viewer)) {
            if (resized.session == session) found.push_back(resized);
        }
        return found;
    }
    static std::vector<std::string> closesFor(const TestViewer& viewer, const Uuid& session) {
        std::vector<std::string> reasons;
        for (const auto& close : receivedOf<Signal::Close>(viewer)) {
            if (close.session == session) reasons.push_back(close.reason.value_or("-"));
        }
        return reasons;
    }

    // Every message sent before this one has been served once its reply is here.
    void roundTrip(TestViewer& viewer) {
        const double mark = static_cast<double>(++pings);
        viewer.connection->send(Signal::ClockPing{mark});
        EXPECT_TRUE(runUntil([&] {
            const auto pongs = receivedOf<Signal::ClockPong>(viewer);
            return !pongs.empty() && pongs.back().sent == mark;
        }));
        // The work the served messages started runs right after them.
        runFor(std::chrono::milliseconds(20));
    }

    // A capture whose start the test can step into.
    struct StartingCapture : FakeCapture {
        bool start(std::uint32_t window, int framesPerSecond, bool audio) override {
            if (onStart) onStart();
            return FakeCapture::start(window, framesPerSecond, audio);
        }
        std::function<void()> onStart;
    };

    std::vector<std::shared_ptr<HostSession>> sessions;
    std::vector<std::shared_ptr<FakeTransport>> transports;
    std::vector<std::shared_ptr<StartingCapture>> captures;
    std::function<void()> onCaptureStart;
    // The process the captured windows belong to.
    std::int32_t windowOwner = 4242;
    // The sessions' input injector: none unless a test sets one.
    std::shared_ptr<FakeInputBackend> inputBackend;
    std::vector<std::int32_t> menuReads;
    std::vector<std::vector<std::int64_t>> presses;
    std::int64_t clipboardChanges = 5;
    std::optional<std::vector<ClipboardItem>> clipboard;
    std::vector<std::vector<ClipboardItem>> written;
    int pings = 0;
};

}  // namespace duvo::test
