// Test helper. "hold": makes a stage display, prints its monitor's name and waits to be killed,
// leaving the monitor behind. "start": reaches the X server as Duvo does at start-up and prints
// "started" once the displays left behind by ended processes have been swept.
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"

#include <QCoreApplication>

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
    std::fprintf(stderr, "usage: stage_display_holder hold|start\n");
    return 2;
}
