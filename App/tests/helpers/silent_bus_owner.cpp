// Owns a name on the session bus and never answers a call to it, as a hung service does (a
// keyring waiting on something of its own). Prints "ready" once it owns the name, and runs
// until its input closes.
//
//   silent_bus_owner <name>

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 1;
    if (sd_bus_request_name(bus, argv[1], 0) < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // The bus is never read again: every call waits for its caller's own time-out.
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    sd_bus_unref(bus);
    return 0;
}
