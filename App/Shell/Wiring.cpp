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
    EventLog::flush();
    qFatal("%s", line.c_str());
#endif
}

}  // namespace duvo
