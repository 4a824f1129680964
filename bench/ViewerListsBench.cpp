// The viewer's list keeping: a host's window list of 100 windows handled by the controller
// (checked, compared, stored and its change announced), and 50 missing icons asked for and
// then stored as the host's 128 × 128 pictures arrive (decoded, written to the cache folder).
// Reports p50 and the largest time of each. Run it inside scripts/test-env.

#include "App/Viewer/AppIcons.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "bench/support/PrivateHome.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Titles carry the round, so two successive lists never compare equal and each call has changes to
// handle. The ids stay 1 to 100 in every round: in round 3 the entry for 12 is window 13 of "App
// 2", titled "Window 12 of round 3".
std::vector<WindowInfo> windowList(int round) {
    std::vector<WindowInfo> list;
    for (std::uint32_t id = 0; id < 100; ++id) {
        list.emplace_back(id + 1, "App " + std::to_string(id % 10), "com.example.app" + std::to_string(id % 10),
                          "Window " + std::to_string(id) + " of round " + std::to_string(round), 1280, 720);
    }
    return list;
}

Bytes iconPicture(int index) {
    QImage image(128, 128, QImage::Format_ARGB32);
    // Indices 0 to 49 give hues 0 to 343, below the wrap at 360, so each picture has its own
    // colour.
    image.fill(QColor::fromHsv(index * 7 % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

void windowLists(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-store-" + Uuid::random().text());
    auto viewer = ViewerController::make(std::make_shared<FileStore>(folder), "Bench", Uuid::random(), "");
    // The link is built by hand instead of by connecting, which keeps the network out of the
    // timing.
    auto link = std::make_shared<HostLink>("Studio", nullptr, ViewerController::Mode::reconnect, 0);
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        // The list is built before the clock starts, so making its 100 strings is not counted.
        const auto list = windowList(round++);
        const auto start = Clock::now();
        viewer->received(list, link);
        times.push_back(millisecondsSince(start));
    }
    state.counters["p50_ms"] = Percentile::of(times, 0.5).value_or(0);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    std::filesystem::remove_all(folder);
}

void iconsAskedThenStored(benchmark::State& state) {
    std::vector<Bytes> pictures;
    for (int index = 0; index < 50; ++index) pictures.push_back(iconPicture(index));
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        // Clearing what earlier rounds left happens before the clock starts. The whole icon folder
        // is deleted, whatever it holds.
        viewer::AppIcons::forgetRun();
        std::filesystem::remove_all(viewer::AppIcons::folder());
        std::vector<std::string> ids;
        for (int index = 0; index < 50; ++index) {
            // The round is part of the id, as in "com.example.bench2.7", so no id comes back in a
            // later round.
            ids.push_back("com.example.bench" + std::to_string(round) + "." + std::to_string(index));
        }
        ++round;
        const auto start = Clock::now();
        const auto asked = viewer::AppIcons::wanted(ids, "Studio");
        // Pictures are matched to the asked ids by position, not by name; any 50 pictures serve,
        // as only the work of storing them is measured.
        for (std::size_t index = 0; index < asked.size(); ++index) {
            viewer::AppIcons::store(asked[index], pictures[index], "Studio");
        }
        times.push_back(millisecondsSince(start));
        // A shorter answer would mean fewer icons stored and a time that looks too good, so the
        // run is marked as failed.
        if (asked.size() != ids.size()) state.SkipWithError("not every icon was asked for");
    }
    state.counters["p50_ms"] = Percentile::of(times, 0.5).value_or(0);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

// The fixed count gives exactly 200 samples, so the largest time is never taken from an empty
// list.
BENCHMARK(windowLists)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(iconsAskedThenStored)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return duvo::bench::runWithPrivateHome(argc, argv); }
