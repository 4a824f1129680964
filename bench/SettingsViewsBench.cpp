// The Diagnostics panel and the Sharing pane drawn offscreen. 600 statistics passes into a full
// minute of samples, each followed by the panel's next picture (goal under 2 ms a pass, once a
// second); and the Sharing pane rebuilt with 50 paired Macs and 30 never-shared apps (goal
// under 30 ms to the next picture).

#include "App/Settings/SettingsModel.h"
#include "App/Shell/ViewEngine.h"
#include "App/Viewer/DiagnosticsModel.h"
#include "App/Viewer/SessionStatistics.h"
#include "BenchSupport.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace duvo;

namespace {

double milliseconds(double seconds) { return seconds * 1000; }

// The counters are running totals that grow evenly with the pass. From one pass to the next the
// bytes rise by 1.5 million, the frames by 60 and the decode time by 0.12 s, which is 2 ms a
// frame.
MediaStatistics report(int pass) {
    MediaStatistics stats;
    stats.codec = "H264";
    stats.implementation = "avdec_h264";
    stats.width = 1280;
    stats.height = 720;
    // Wavers between 2 and 4, so the drawn line changes from pass to pass.
    stats.roundTrip = 3 + std::sin(pass / 5.0);
    // The lost packets use integer division: pass 49 gives 0, pass 50 gives 1.
    stats.counters = {{"rtp.bytesReceived", 1.5e6 * pass},         {"rtp.framesDecoded", 60.0 * pass},
                      {"rtp.totalDecodeTime", 0.12 * pass},        {"rtp.totalProcessingDelay", 0.6 * pass},
                      {"rtp.jitterBufferDelay", 1.1 * pass},       {"rtp.jitterBufferEmittedCount", 60.0 * pass},
                      {"rtp.packetsLost", double(pass / 50)}};
    return stats;
}

// The remainders of the index mix the row states. Of the indices 0 to 49, 17 are connected, and
// those alone have something in `viewing`.
PairedMac paired(int index) {
    PairedMac mac;
    // A fresh id on each call, so two calls with the same index give two different Macs.
    mac.id = Uuid::random();
    mac.name = "Mac " + std::to_string(index);
    mac.model = index % 2 ? "MacBook Pro" : "Mac mini";
    mac.connected = index % 3 == 0;
    if (mac.connected) mac.viewing = {"Safari", "Notes"};
    mac.lastSeen = Date{800'000'000.0 - 60 * index};
    mac.control = index % 2 == 0;
    mac.sound = true;
    mac.clipboard = index % 5 == 0;
    return mac;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so this has to come
    // first. The graphics API likewise has to be chosen before the first Quick window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    QTemporaryDir preferences;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Points user settings at the temporary folder before any model is made, so the run neither
    // reads nor changes the real preferences. The path applies to the INI format only, hence the
    // default format set above.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, preferences.path());
    // A view that cannot be made says why here.
    EventLog::setObserver([](std::string_view category, std::string_view message) {
        // A string view need not end in a zero byte, so the length is passed along with the
        // pointer.
        if (category == "app") std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    });

    // The Diagnostics panel over a full minute.
    DiagnosticsModel diagnostics;
    diagnostics.setApp("Notes \u2014 Shopping");
    diagnostics.setHost("Studio");
    auto panel = ViewEngine::window(QStringLiteral("qrc:/duvo/app/DiagnosticsView.qml"),
                                    {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&diagnostics)}});
    if (!panel) return 1;
    panel->show();
    SessionStatistics figures("bench000");
    FrameMeter::Rates rates{60, 59};
    // One pass as the session makes it: the report becomes the codec and resolution texts and one
    // more sample in the history.
    const auto pass = [&](int number) {
        const auto stats = report(number);
        diagnostics.setCodec(SessionStatistics::codec(stats));
        diagnostics.setResolution(SessionStatistics::resolution(stats));
        const auto sample = figures.sample(stats, rates, 30 + std::cos(number / 7.0), std::nullopt, number, 0.04);
        diagnostics.modifyHistory([&](DiagnosticsHistory& history) { history.add(sample); });
    };
    // These passes fill the minute untimed, and the grab after them draws the first picture, so
    // loading costs stay out of the figures.
    for (int number = 0; number < 60; ++number) pass(number);
    (void)panel->grabWindow();
    const int passes = argc > 1 ? std::atoi(argv[1]) : 600;
    // Beside the wall clock, the main thread's processor time: on a busy machine it is what the
    // work costs, without the waits for a processor.
    std::vector<double> modelTimes, passTimes, passCpu;
    // Numbering goes on from 60, so the running totals keep rising and no sample sees them fall.
    for (int number = 60; number < 60 + passes; ++number) {
        const double start = bench::seconds();
        const double startCpu = bench::threadCpu();
        pass(number);
        // Splits the pass: up to here the model's work, after it the drawing. `passTimes` covers
        // both.
        const double modelled = bench::seconds();
        (void)panel->grabWindow();
        modelTimes.push_back(modelled - start);
        passTimes.push_back(bench::seconds() - start);
        passCpu.push_back(bench::threadCpu() - startCpu);
    }
    std::printf("statistics pass, %d passes into 60 samples: model %.3f ms (p50), with the next picture %.2f ms (p50) "
                "%.2f ms (p90); main thread processor %.2f ms (p50)\n",
                passes, milliseconds(bench::percentile(modelTimes, 0.5)), milliseconds(bench::percentile(passTimes, 0.5)),
                milliseconds(bench::percentile(passTimes, 0.9)), milliseconds(bench::percentile(passCpu, 0.5)));

    // The Sharing pane, rebuilt with many rows.
    SettingsModel settings;
    // Every icon is an empty image, so finding and decoding icons adds nothing to the times.
    settings.icon = [](const std::string&) { return QImage(); };
    settings.installIcons(ViewEngine::shared());
    auto pane = ViewEngine::window(QStringLiteral("qrc:/duvo/app/SharingSettingsView.qml"),
                                   {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&settings)}});
    if (!pane) return 1;
    pane->resize(520, 780);
    pane->show();
    (void)pane->grabWindow();
    std::vector<double> rebuilds, builds, rebuildCpu;
    for (int round = 0; round < 20; ++round) {
        std::vector<PairedMac> macs;
        // Each round makes new Macs with new ids, so no row matches one from the round before.
        // Names shift by one: round 0 has Mac 0 to 49, round 1 has Mac 1 to 50.
        for (int index = 0; index < 50; ++index) macs.push_back(paired(index + round));
        std::vector<NeverShareApp> apps;
        // The app ids stay the same in every round and only the names shift: in round 3, App0 is
        // called "App 3".
        for (int index = 0; index < 30; ++index)
            apps.push_back({"org.example.App" + std::to_string(index), "App " + std::to_string(index + round)});
        // The lists are built before the clock starts, so only handing them over and drawing them
        // is timed.
        const double start = bench::seconds();
        const double startCpu = bench::threadCpu();
        settings.setPaired(std::move(macs));
        settings.setNeverShare(std::move(apps));
        builds.push_back(bench::seconds() - start);
        (void)pane->grabWindow();
        rebuilds.push_back(bench::seconds() - start);
        rebuildCpu.push_back(bench::threadCpu() - startCpu);
    }
    std::printf("Sharing pane, 50 Macs and 30 apps rebuilt: rows made in %.1f ms (p50), %.1f ms (p50) %.1f ms (p90) to "
                "the next picture; main thread processor %.1f ms (p50)\n",
                milliseconds(bench::percentile(builds, 0.5)), milliseconds(bench::percentile(rebuilds, 0.5)),
                milliseconds(bench::percentile(rebuilds, 0.9)), milliseconds(bench::percentile(rebuildCpu, 0.5)));

    // The bridge's usual refresh: the same Macs and apps, one Mac seen again and one app renamed.
    std::vector<PairedMac> macs;
    // Made once and kept, so the ids stay the same across the refreshes below, unlike in the
    // rounds above.
    for (int index = 0; index < 50; ++index) macs.push_back(paired(index));
    std::vector<NeverShareApp> apps;
    for (int index = 0; index < 30; ++index) apps.push_back({"org.example.App" + std::to_string(index), "App " + std::to_string(index)});
    settings.setPaired(macs);
    settings.setNeverShare(apps);
    (void)pane->grabWindow();
    std::vector<double> refreshes, refreshCpu;
    for (int round = 0; round < 20; ++round) {
        // Round 7 moves the seventh index from 799,999,580 to 800,000,007 and renames the app at
        // the same index. The remainder keeps the index in range should the rounds outnumber the
        // rows.
        macs[std::size_t(round % 50)].lastSeen = Date{800'000'000.0 + round};
        apps[std::size_t(round % 30)].name = "Renamed " + std::to_string(round);
        const double start = bench::seconds();
        const double startCpu = bench::threadCpu();
        // Passed without a move, because both lists are edited again in the next round.
        settings.setPaired(macs);
        settings.setNeverShare(apps);
        (void)pane->grabWindow();
        refreshes.push_back(bench::seconds() - start);
        refreshCpu.push_back(bench::threadCpu() - startCpu);
    }
    std::printf("Sharing pane, the same 50 Macs and 30 apps with one of each changed: %.1f ms (p50) %.1f ms (p90) to the "
                "next picture; main thread processor %.1f ms (p50)\n",
                milliseconds(bench::percentile(refreshes, 0.5)), milliseconds(bench::percentile(refreshes, 0.9)),
                milliseconds(bench::percentile(refreshCpu, 0.5)));
    // The goals are not tested here: the exit status is 0 however long the passes took.
    return 0;
}
