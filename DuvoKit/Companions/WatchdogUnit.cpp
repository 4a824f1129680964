#include "DuvoKit/Companions/WatchdogUnit.h"

#include "DuvoKit/Core/Utf8.h"

namespace duvo::WatchdogUnit {

std::optional<std::string> text(std::string_view executable) {
    if (!executable.starts_with('/')) return std::nullopt;
    std::string quoted = "\"";
    bool plain = true;
    Utf8::forEach(executable, [&](const Utf8::Step& step) {
        const auto point = step.codePoint;
        if (point == Utf8::Step::invalid || point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
            plain = false;
            return;
        }
        if (point == '"' || point == '\\') quoted += '\\';
        if (point == '%') quoted += '%';
        if (point == '$') quoted += '$';
        quoted.append(step.bytes);
    });
    if (!plain) return std::nullopt;
    quoted += '"';

    // Restart=no: the watchdog's own rule decides about the application, and a watchdog that
    // fails at start should not be started again and again by the service manager.
    return "[Unit]\n"
           "Description=Duvo watchdog: starts Duvo again after it ends without quitting\n"
           "\n"
           "[Service]\n"
           "Type=exec\n"
           "ExecStart=" + quoted + "\n"
           "Restart=no\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

}  // namespace duvo::WatchdogUnit
