#include "DuvoKit/Protocol/Frame.h"

#include "DuvoKit/Core/Json.h"

namespace duvo {

std::string Frame::encoded() const {
    Json object = Json::object();
    object["version"] = version;
    object["signal"] = toJson(signal);
    return dumpJson(object);
}

Signal Frame::decode(std::string_view body) {
    if (body.size() > DuvoProtocol::maximumMessageBytes) throw FrameError(FrameError::Code::tooLarge);
    const Json object = parseJson(body);
    expectObject(object);
    // The signal is read in full before the version is checked: a frame of another version
    // whose signal this build cannot read fails as unreadable, and the connection then tells
    // the two apart with versionOf.
    const auto version = required<std::int64_t>(object, "version");
    Signal signal = required<Signal>(object, "signal");
    if (version != DuvoProtocol::version) throw RefusalError(Refusal::versionMismatch);
    return signal;
}

std::optional<std::int64_t> Frame::versionOf(std::string_view body) noexcept {
    // The connection asks this inside its own handler of a failed decode: any error here would
    // leave the read handler, so even running out of memory answers "no version".
    try {
        const Json object = parseJson(body);
        if (!object.is_object()) return std::nullopt;
        return required<std::int64_t>(object, "version");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace duvo
