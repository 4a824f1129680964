// The host's window and application catalogue: `shareableWindows()` over 200 windows of 40
// processes (p50, p95 over 100 listings), a cold and a cached `installed()` over 500 desktop
// entries, and 400 application icons (the most one request may ask for) drawn cold and
// again from the cache. Run it inside scripts/test-env: it opens its windows on the X display.

#include "App/Host/HostApps.h"
#include "App/Host/HostController.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Windows/AppIcons.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace duvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each made-up process owns 200 / 40 = 5 windows. openWindows also waits for windowCount windows
// to be listed, and iconCount must stay at or below entryCount, since icons are written inside the
// loop over entries.
constexpr int windowCount = 200;
constexpr int processCount = 40;
constexpr int entryCount = 500;
constexpr int iconCount = 400;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Set in main before writeEntriesAndIcons fills it; XDG_DATA_DIRS points at the same folder.
fs::path dataFolder;
// The time HostApps is given through setClock. It stands still unless BM_Installed moves it, so
// the cache ages only when the benchmark wants it to.
double appsNow = 0;

// Waits for the server's answer. The 0 asks it to create the atom if the name is new, and a failed
// request gives XCB_ATOM_NONE. The reply is the caller's to free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// 200 windows of 40 processes (as their _NET_WM_PID says), each class named after its process.
bool openWindows(xcb_connection_t* c) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto pidAtom = atom(c, "_NET_WM_PID");
    const auto nameAtom = atom(c, "_NET_WM_NAME");
    const auto utf8 = atom(c, "UTF8_STRING");
    for (int i = 0; i < windowCount; ++i) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // The remainder shares out the process numbers: windows 1, 41, 81, 121 and 161 all get
        // 3,000,001 and the class org.example.App1.
        const std::uint32_t pid = 3'000'000 + std::uint32_t(i % processCount);
        const auto wmClass = "org.example.App" + std::to_string(i % processCount);
        // WM_CLASS is two strings, instance and class, each ended by a zero byte. The zeros are
        // added as characters so that size() counts them: org.example.App7 gives 2 * (16 + 1) = 34
        // bytes.
        const auto both = wmClass + '\0' + wmClass + '\0';
        const auto title = "Document " + std::to_string(i);
        // The properties are set before the window is mapped, so they are already there when the
        // window manager learns of it.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(both.size()), both.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, nameAtom, utf8, 8, std::uint32_t(title.size()),
                            title.data());
        xcb_map_window(c, window);
    }
    // xcb holds requests back in a buffer, and the wait below does not use this connection, so
    // they have to be sent here.
    xcb_flush(c);
    // The window manager takes each one in; wait until it lists them all.
    for (int tries = 0; tries < 1000; ++tries) {
        const auto content = ShareableContent::get(true);
        // At least, not exactly: other windows on the display may be listed too. An empty result
        // counts as not ready yet.
        if (content && content->windows.size() >= std::size_t(windowCount)) return true;
        // 1000 tries with 10 ms between them give the window manager at least 10 s.
        usleep(10000);
    }
    return false;
}

void writeEntriesAndIcons() {
    const auto applications = dataFolder / "applications";
    const auto icons = dataFolder / "icons/hicolor/48x48/apps";
    fs::create_directories(applications);
    fs::create_directories(icons);
    // One small PNG, copied under each icon's name.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    for (int i = 0; i < entryCount; ++i) {
        const auto id = "org.example.Bench" + std::to_string(i);
        std::ofstream(applications / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Bench " << i << "\nExec=true\nIcon=bench-" << i << "\n";
        // Entries 400 to 499 name an icon that has no file, so they count as applications but are
        // left out of the icon benchmark.
        if (i < iconCount) {
            std::ofstream(icons / ("bench-" + std::to_string(i) + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png), sizeof png);
        }
    }
}

// Takes its own percentiles over 100 calls of each kind within a single iteration, so the time the
// framework reports covers both loops together, not one listing.
void BM_ShareableWindows(benchmark::State& state) {
    for (auto _ : state) {
        // The X server's part alone: every property of every window in one pipelined read.
        std::vector<double> reads;
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            ShareableContent::get(false);
            reads.push_back(millisecondsSince(start));
        }
        state.counters["read_p95_ms"] = Percentile::of(reads, 0.95).value_or(0);
        std::printf("window properties read: p50 %.2f ms, p95 %.2f ms\n", Percentile::of(reads, 0.5).value_or(0),
                    Percentile::of(reads, 0.95).value_or(0));
        std::vector<double> times;
        std::size_t listed = 0;
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            listed = HostController::shareableWindows().size();
            times.push_back(millisecondsSince(start));
        }
        const auto p50 = Percentile::of(times, 0.5).value_or(0);
        const auto p95 = Percentile::of(times, 0.95).value_or(0);
        state.counters["p50_ms"] = p50;
        state.counters["p95_ms"] = p95;
        std::printf("shareableWindows: %zu windows listed; p50 %.2f ms, p95 %.2f ms\n", listed, p50, p95);
    }
}

// Turns the callback into a blocking call by running the event loop until it has come. The
// callback writes to `done` and `count` by reference, so the function must not return earlier.
double installedOnce(std::size_t& count) {
    const auto start = Clock::now();
    bool done = false;
    HostApps::installed({}, std::nullopt, [&](std::vector<AppInfo> apps) {
        count = apps.size();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return millisecondsSince(start);
}

void BM_Installed(benchmark::State& state) {
    for (auto _ : state) {
        appsNow += 1000;  // the cache is stale
        std::size_t count = 0;
        const double cold = installedOnce(count);
        // The clock has not moved since the call above, so this one finds the list still fresh.
        const double cached = installedOnce(count);
        // Counters are overwritten on each iteration and end up with the last one's values; the
        // printed lines show all three.
        state.counters["cold_ms"] = cold;
        state.counters["cached_ms"] = cached;
        std::printf("installed: %zu applications; cold %.2f ms, cached %.3f ms\n", count, cold, cached);
    }
}

void BM_Icons(benchmark::State& state) {
    // The entries with an icon of their own, as a viewer asks for the applications it lists.
    std::vector<DesktopEntry> asked;
    for (const auto& entry : *HostApps::entries()) {
        // Reads the number after the prefix: bench-399 is kept, bench-400 is not. std::stoi throws
        // on anything else, so the listed entries must be the ones written here, which the XDG
        // variables set in main see to.
        if (std::stoi(entry.icon.substr(std::strlen("bench-"))) < iconCount) asked.push_back(entry);
    }
    for (auto _ : state) {
        // `cold` only labels the pass: the first is cold because nothing has drawn these icons
        // before, and the second repeats the same entries.
        for (const bool cold : {true, false}) {
            const auto start = Clock::now();
            int drawn = 0;
            for (const auto& entry : asked) drawn += AppIcons::png(entry).has_value();
            const double took = millisecondsSince(start);
            state.counters[cold ? "cold_ms" : "cached_ms"] = took;
            std::printf("icons: %d drawn %s in %.2f ms\n", drawn, cold ? "cold" : "from the cache", took);
        }
    }
}

// The icons are drawn cold only once per process: one iteration each.
BENCHMARK(BM_ShareableWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Installed)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Icons)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const auto home = fs::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    dataFolder = home / "share";
    fs::create_directories(dataFolder);
    // The environment is changed before Qt starts and before HostApps is first used, so the
    // lookups see only the bench's folders. The user-share folder is never created and adds no
    // entries.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", dataFolder.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "user-share").c_str(), 1);
    QCoreApplication application(argc, argv);
    HostApps::setClock([] { return appsNow; });
    writeEntriesAndIcons();
    auto* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked for
    // before the connection is used.
    if (xcb_connection_has_error(connection) || !openWindows(connection)) {
        std::fprintf(stderr, "no X display with a window manager: run it inside scripts/test-env\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server destroys a client's windows when its connection closes, so this one stays open
    // until the benchmarks have run.
    xcb_disconnect(connection);
    fs::remove_all(home);
    return 0;
}
