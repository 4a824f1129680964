// Test helper. "hold": makes a stage display, prints its monitor's name and waits to be killed,
// leaving the monitor behind. "start": reaches the X server as Duvo does at start-up and prints
// "started" once the displays left behind by ended processes have been swept. "turning": opens
// the connection as Duvo's start does, then on each turn of a timer of its event loop asks for
// the active displays as Duvo's windows do, printing "tick" and each "display" line it logs,
// until the displays are there ("displays N").
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace duvo;
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        try {
            StageDisplay display("Duvo Stage Holder", {800, 600}, "org.example.Holder");
            std::printf("%u\n", display.id());
            std::fflush(stdout);
            for (;;) pause();
        } catch (const StageDisplayError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        (void)StageDisplay::isStage(0);
        std::printf("started\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "turning") == 0) {
        QCoreApplication application(argc, argv);
        EventLog::setObserver([](std::string_view category, std::string_view message) {
            if (category != "display") return;
            std::printf("log: %.*s\n", int(message.size()), message.data());
            std::fflush(stdout);
        });
        StageDisplay::openConnection();
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [] {
            std::printf("tick\n");
            const auto displays = activeDisplayList(StageDisplay::overlapRoom);
            if (!displays.empty()) {
                std::printf("displays %zu\n", displays.size());
                QCoreApplication::quit();
            }
            std::fflush(stdout);
        });
        turns.start(20);
        return QCoreApplication::exec();
    }
    std::fprintf(stderr, "usage: stage_display_holder hold|start|turning\n");
    return 2;
}
