/*
 * Finds view actions with nothing behind them and logs them, once as a joined list when a bridge
 * reports its missing names and again for each press that had nothing to call.
 */
#include "App/Shell/Wiring.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QtGlobal>

namespace duvo {

void Wiring::require(std::string_view owner, const std::vector<std::string>& missing) {
    if (missing.empty()) return;
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    const std::string line = std::string(owner) + ": nothing behind " + names;
    EventLog::write("app", line);
#ifndef NDEBUG
    // qFatal ends the process, so the line is flushed first or it could be lost with it.
    EventLog::flush();
    qFatal("%s", line.c_str());
#endif
}

std::vector<std::string> Wiring::unset(std::initializer_list<std::pair<const char*, bool>> actions) {
    std::vector<std::string> missing;
    for (const auto& [name, set] : actions)
        if (!set) missing.emplace_back(name);
    return missing;
}

void Wiring::unwiredPressed(std::string_view owner, const char* name) {
    EventLog::write("app", std::string(owner) + ": " + name + " was pressed with nothing behind it");
}

}  // namespace duvo
