// Writes numbered lines (or one given message) to the event log and waits until they are in
// the file: `EventLogWriter <category> <count> [message]`.

#include "DuvoPlatform/Support/EventLog.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string category = argv[1];
    const int count = std::atoi(argv[2]);
    // Long lines, so a torn write would show.
    const std::string padding(180, 'x');
    for (int i = 0; i < count; ++i) {
        duvo::EventLog::write(category, argc > 3 ? std::string(argv[3]) : "line " + std::to_string(i) + " " + padding);
    }
    duvo::EventLog::flush();
    return 0;
}
