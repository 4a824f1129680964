// The viewer's input relay and remote menus on the main thread.
//
// "moves": 10,000 mouse moves from a Qt mouse event through ViewerInput to the framed bytes
// of their `input` messages, the bytes a signalling connection writes: p50 and p99 per event
// (goal under 1 ms).
// "menus": a bar of 12 menus of 30 items each, filled in place again with one title changed
// per menu, as each refresh from the host does (goal under 10 ms per refill).

#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerMenus.h"
#include "BenchSupport.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>

#include <cstdio>
#include <string>

namespace {

using namespace duvo;

void moves() {
    ViewerInput input;
    input.setSize(QSizeF(800, 600));
    input.setEnabled(true);
    const Uuid session = Uuid::random();
    std::size_t bytes = 0;
    input.send = [&](const std::vector<InputEvent>& events) {
        bytes += SignalFramer::framed(Frame(Signal::Input{session, events}).encoded()).size();
    };
    std::vector<double> times;
    times.reserve(10'000);
    for (int index = 0; index < 10'000; ++index) {
        const QPointF at(100 + index % 500, 80 + index % 400);
        QHoverEvent event(QEvent::HoverMove, at, at, at);
        const double start = bench::seconds();
        QCoreApplication::sendEvent(&input, &event);
        times.push_back(bench::seconds() - start);
    }
    std::printf("moves: 10000 events, %zu framed bytes, p50 %.1f µs, p99 %.1f µs per event\n", bytes,
                bench::percentile(times, 0.5) * 1e6, bench::percentile(times, 0.99) * 1e6);
}

std::vector<MenuEntry> bar(int round) {
    std::vector<MenuEntry> menus;
    for (int menu = 0; menu < 12; ++menu) {
        MenuEntry top;
        top.title = "Menu " + std::to_string(menu);
        top.children.emplace();
        for (int item = 0; item < 30; ++item) {
            MenuEntry entry;
            entry.title = "Item " + std::to_string(item) + (item == round % 30 ? " (now)" : "");
            entry.key = item < 26 ? std::string(1, char('a' + item)) : "";
            top.children->push_back(entry);
        }
        menus.push_back(top);
    }
    return menus;
}

void menus() {
    ViewerMenus menus;
    ViewerMenus::Owner owner;
    owner.id = Uuid::random();
    ViewerMenus::App app{"Studio", "com.example.notes", MacAccent::palette[3]};
    menus.show(owner, app, ViewerMenus::Bar{"com.example.notes", bar(0)});
    std::vector<double> times;
    for (int round = 1; round <= 200; ++round) {
        const auto next = bar(round);
        const double start = bench::seconds();
        menus.update(owner.id, app, ViewerMenus::Bar{"com.example.notes", next});
        times.push_back(bench::seconds() - start);
    }
    std::printf("menus: 12 × 30 items refilled in place, p50 %.2f ms, p99 %.2f ms per refill\n",
                bench::percentile(times, 0.5) * 1e3, bench::percentile(times, 0.99) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    moves();
    menus();
    return 0;
}
