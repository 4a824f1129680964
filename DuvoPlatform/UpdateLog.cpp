#include "DuvoPlatform/UpdateLog.h"

#include <QtGlobal>

#include <string>

namespace duvo {
namespace {

std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> current;
    return current;
}

// Text from the feed reaches these lines: control characters are written as escapes so one
// line stays one line.
std::string escaped(std::string_view message) {
    std::string out;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void writeUpdateLine(std::string_view message) {
    const std::string line = escaped(message);
    if (sink()) {
        sink()(line);
        return;
    }
    qInfo("updates: %s", line.c_str());
}

void setUpdateLineSink(std::function<void(std::string_view)> newSink) { sink() = std::move(newSink); }

}  // namespace duvo
