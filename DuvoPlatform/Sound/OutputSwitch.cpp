/*
 * Makes Duvo Speaker the default output and later puts the earlier one back. take() notes the
 * earlier output in the settings before it switches, and giveBack() uses that note up, so the two
 * may run in different runs of the program.
 */
#include "DuvoPlatform/Sound/OutputSwitch.h"

#include "DuvoPlatform/Sound/detail/PulseClient.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QSettings>
#include <QVariantMap>

#include <string>

namespace duvo {
namespace {

constexpr const char* memoKey = "DuvoOutputBefore";
constexpr std::string_view speakerUID = "DuvoSpeaker_UID";

// False only when the default could not be set; how moving the streams went is not reported.
bool switchTo(detail::PulseClient& pulse, const std::string& name) {
    if (!pulse.setDefaultSink(name)) return false;
    // WirePlumber moves the streams that follow the default itself; plain PulseAudio does not.
    if (!pulse.serverIsPipeWire()) pulse.moveSinkInputs(name);
    return true;
}

}  // namespace

bool OutputSwitch::take() {
    detail::PulseClient pulse;
    const std::optional<std::string> before = pulse.defaultSink();
    QSettings settings;
    // An existing note stays, so a second take() does not lose the first output. Duvo Speaker
    // itself is not noted, or giving back would lead to it again.
    if (!settings.contains(memoKey) && before != speakerUID) {
        settings.setValue(memoKey, QVariantMap{{"output", QString::fromStdString(before.value_or(""))},
                                               {"alerts", QString()}});
        settings.sync();
    }
    const bool switched = pulse.sinkExists(std::string(speakerUID)) && switchTo(pulse, std::string(speakerUID));
    if (switched) {
        EventLog::write("sound", "this Mac's output: Duvo Speaker (was " + before.value_or("?") + ")");
    } else {
        EventLog::write("sound", "this Mac's output: Duvo Speaker refused");
    }
    return switched;
}

void OutputSwitch::giveBack(std::string_view reason) {
    QSettings settings;
    const QVariant memo = settings.value(memoKey);
    if (!memo.isValid() || memo.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap entries = memo.toMap();
    // An entry of another type ends the call before the note is removed.
    for (const QVariant& value : entries) {
        if (value.typeId() != QMetaType::QString) return;
    }
    // Removed before the switch is tried, so a refused switch is not repeated by a later call.
    settings.remove(memoKey);
    settings.sync();

    detail::PulseClient pulse;
    // The person may have chosen another output since; that choice wins.
    if (pulse.defaultSink() != speakerUID) return;
    const std::string output = entries.value("output").toString().toStdString();
    // Empty when no default was known at take(); the output then stays as it is.
    if (output.empty()) return;
    std::string line = "this Mac's output back on " + output + " (" + std::string(reason) + ")";
    // A device that is gone is never set blindly: the default stays as it is.
    if (!pulse.sinkExists(output) || !switchTo(pulse, output)) line += ": refused";
    EventLog::write("sound", line);
}

}  // namespace duvo
