// The host's sound here and this Mac's microphone there: the person's choices per host with
// their preferences, the audio link that carries both, and the requests that make the host
// send its sound or install its virtual devices.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// Keeps two choices per host, a sound volume and a microphone, in maps that are written to
// QSettings whenever a choice changes here. Both choices lead to syncAudio, which opens one audio
// link per host while either choice or the tone check needs it and closes it otherwise. The host
// answers the opening with an offer under the same id, which serveAudio picks out of the incoming
// signals. Microphone capture hangs on that link: syncMicrophone starts or stops it from the link,
// the choice and the host's state, so it has to run after each of these changes.
constexpr const char* soundsKey = "DuvoMacSounds";
constexpr const char* lastSoundsKey = "DuvoLastSounds";
constexpr const char* microphonesKey = "DuvoMicrophones";
constexpr const char* lastMicrophoneKey = "DuvoLastMicrophone";
constexpr const char* beepFile = "mic-beeps.csv";
constexpr int defaultVolume = 100;
constexpr auto toneReport = 5s;

// Writes the whole map under one key, replacing what was there, so a host erased from the map is
// gone from the settings too. Strings are turned into QString and numbers go in as they are, which
// lets lastSounds tell a number from text when it reads them back.
template <class Value>
void store(const char* key, const std::map<std::string, Value>& values) {
    QVariantMap map;
    for (const auto& [host, value] : values) {
        if constexpr (std::is_same_v<Value, std::string>) {
            map.insert(QString::fromStdString(host), QString::fromStdString(value));
        } else {
            map.insert(QString::fromStdString(host), value);
        }
    }
    QSettings().setValue(key, map);
}

// "DuvoLastSounds" as stored; empty when missing or not a dictionary of whole numbers.
std::map<std::string, int> lastSounds() {
    std::map<std::string, int> read;
    const QVariant stored = QSettings().value(lastSoundsKey);
    if (stored.typeId() != QMetaType::QVariantMap) return read;
    const auto map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool number = false;
        const int value = it.value().toInt(&number);
        // toInt would also accept text such as "50", so the stored type is checked as well. One
        // bad entry discards the whole dictionary, not just that host.
        if (!number || it.value().typeId() == QMetaType::QString) return {};
        read[it.key().toStdString()] = value;
    }
    return read;
}

// Logs the breaks of the test tone every few seconds for as long as the program runs.
using After = decltype(ViewerClock::after);

// The timer fires once, so each report arms the next one by calling this function again with the
// same two callables.
void reportBreaks(After after, std::function<std::int64_t()> breaks) {
    after(toneReport, [after, breaks] {
        viewerLog("sound check: " + std::to_string(breaks()) + " breaks so far");
        reportBreaks(after, breaks);
    });
}

// The self-check's beep file, made anew with its header; none when it cannot be written.
std::shared_ptr<std::FILE> beepLog() {
    const auto folder = HomePaths::logFolder();
    if (!folder) return nullptr;
    std::error_code ignored;
    // A failure here needs no handling of its own: fopen then fails too, and the caller gets a
    // null pointer.
    std::filesystem::create_directories(*folder, ignored);
    // The file closes when the last holder of the pointer lets go. A shared_ptr calls its own
    // deleter even for a null pointer, and fclose must not be given null, hence the test.
    std::shared_ptr<std::FILE> file(std::fopen((*folder / beepFile).c_str(), "w"), [](std::FILE* open) {
        if (open) std::fclose(open);
    });
    if (!file) return nullptr;
    std::fputs("beep_host_ms\n", file.get());
    std::fflush(file.get());
    return file;
}

}  // namespace

// Matches a whole argument, not a prefix: "--mic-tone-steady" does not count as "--mic-tone",
// which is why the tone checks ask for both.
bool ViewerController::argument(std::string_view name) const {
    return std::find(options_.arguments.begin(), options_.arguments.end(), name) != options_.arguments.end();
}

// The host's sound ---------------------------------------------------------------------------

void ViewerController::setSound(std::optional<int> volume, const std::string& host) {
    // Read before the map changes, because the log line further down needs the state from before
    // this call.
    const bool wasOff = !macSounds_.contains(host);
    auto sounds = macSounds_;
    if (volume) {
        sounds[host] = *volume;
    } else {
        sounds.erase(host);
    }
    setMacSounds(std::move(sounds));
    // Stored from the member, so this has to come after setMacSounds.
    store(soundsKey, macSounds_);
    // A volume of 0 turns the sound on silently; it is not what the switch should bring back.
    if (volume && *volume >= 1) {
        auto last = lastSounds();
        last[host] = *volume;
        store(lastSoundsKey, last);
    }
    // Logs only when the sound goes on or off. Off to 40 gives true == true and on to off gives
    // false == false, so both are logged; 40 to 60 gives false == true and stays quiet, which
    // keeps a moving volume out of the log.
    if (wasOff == volume.has_value()) {
        viewerLog("sound of " + host + ": " + (volume ? std::to_string(*volume) + " %" : std::string("off")));
    }

    const auto held = link(host);
    if (!held) return;
    // The choice is in percent and the link takes a factor: 35 becomes 0.35. Without a choice the
    // factor goes back to 1.
    if (held->audio) held->audio->setVolume(volume ? static_cast<float>(*volume) / 100.0f : 1.0f);
    if (volume) {
        // The audio link is opened before the host is asked to send, so the sound has something to
        // travel on.
        syncAudio(held);
        askForSound(*held);
        return;
    }
    // The host is told to stop before syncAudio, which may close the link and clears soundAsked
    // when it does. A host that was not asked gets no signal.
    if (held->soundAsked) held->connection->send(Signal::MacSound{false});
    held->soundAsked = false;
    syncAudio(held);
}

// The volume to bring back when the sound is switched on again: the last one of at least 1, or 100
// for a host that has none stored.
int ViewerController::lastSound(const std::string& host) const {
    const auto last = lastSounds();
    const auto found = last.find(host);
    return found == last.end() ? defaultVolume : found->second;
}

// Can be called repeatedly: it does nothing unless the sound is chosen, the link is authenticated,
// the host's state is known and the sound has not been asked for yet. With a speaker on the host
// it asks for the sound; without one it asks once for the installation, and speakerAsked holds
// back repeats until the answer comes.
void ViewerController::askForSound(HostLink& link) {
    const auto state = hostStates_.find(link.id);
    if (!macSounds_.contains(link.id) || link.soundAsked || !link.authenticated || state == hostStates_.end()) return;
    if (state->second.speaker) {
        link.soundAsked = true;
        link.connection->send(Signal::MacSound{true});
        return;
    }
    if (link.speakerAsked) return;
    link.speakerAsked = true;
    setProblem("Duvo Speaker needs installing on " + link.hostName + ". Confirm it there.");
    link.connection->send(Signal::SpeakerWanted{});
}

// Brings the audio link in line with the choices and may be called after any change to them. One
// link serves both directions, so switching off the sound keeps it open while a microphone is
// still chosen for that host, and the other way round.
void ViewerController::syncAudio(const std::shared_ptr<HostLink>& held) {
    HostLink& link = *held;
    const bool toneCheck = argument("--mic-tone") || argument("--mic-tone-steady");
    const bool wanted =
        link.authenticated && (microphoneChoices_.contains(link.id) || macSounds_.contains(link.id) || toneCheck);
    if (!wanted) {
        if (link.audio) {
            // Sent before closeAudio, which takes link.audio away and with it the id the host
            // needs.
            link.connection->send(Signal::Close{link.audio->id, std::nullopt});
            closeAudio(link);
        }
    } else if (!link.audio) {
        const auto audio = options_.makeAudioLink(Uuid::random());
        link.audio = audio;
        // The host link owns the audio link, which owns this callback. A shared pointer here would
        // close the circle and keep both alive for good.
        std::weak_ptr<HostLink> weak = held;
        audio->onCandidate = [weak, id = audio->id](const std::string& sdp, const std::optional<std::string>& mid,
                                                    std::int32_t line) {
            if (auto still = weak.lock()) still->connection->send(Signal::Candidate{id, sdp, mid, line});
        };
        // A failed connection stays until the link is closed: the host's end reports it too.
        audio->onEnded = [id = audio->id](const std::string& reason) {
            viewerLog("audio link " + tag(id) + " ended: " + reason);
        };
        // A missing sound output is only logged. The link still opens, since the microphone can
        // use it without a player.
        try {
            audio->startPlayer();
        } catch (const std::exception& error) {
            viewerLog(std::string("audio link: no sound output: ") + error.what());
        }
        const auto volume = macSounds_.find(link.id);
        audio->setVolume(volume == macSounds_.end() ? 1.0f : static_cast<float>(volume->second) / 100.0f);
        if (argument("--sound-check")) reportBreaks(options_.clock.after, audio->watchTone());
        // Sent once the callbacks are set. The host's offer, candidates and close carry this id,
        // and serveAudio compares them with it.
        link.connection->send(Signal::AudioLinkOpen{audio->id});
        viewerLog("audio link " + tag(audio->id) + " to " + link.hostName + ": opening");
    }
    // Runs whether the link was opened, kept or closed, because a microphone choice may have
    // changed while the link stayed the same.
    syncMicrophone(link);
}

// Takes the link out of the host link before closing it, so that syncMicrophone then finds no
// carrier and stops a running microphone. The choices are left alone: the next syncAudio opens a
// new link if they still ask for one.
void ViewerController::closeAudio(HostLink& link) {
    link.soundAsked = false;
    if (const auto audio = std::exchange(link.audio, nullptr)) audio->close();
    syncMicrophone(link);
}

void ViewerController::received(const Signal::MacSoundState& state, const std::shared_ptr<HostLink>& link) {
    viewerLog("sound of " + link->hostName + ": " + (state.on ? "on" : "off") + (state.note ? ": " + *state.note : ""));
    if (state.on) return;
    // Off without a note keeps the person's choice and only allows askForSound to ask again.
    link->soundAsked = false;
    if (!state.note) return;
    // The host refused or stopped and says why: the choice goes until the person makes it again.
    setProblem(*state.note);
    auto sounds = macSounds_;
    sounds.erase(link->id);
    setMacSounds(std::move(sounds));
    store(soundsKey, macSounds_);
    // Closes the audio link unless the microphone or the tone check still needs it. The last
    // volume stays stored, so lastSound can still offer it.
    syncAudio(link);
}

// Returns true when the signal carried the id of this host's current audio link and was dealt with
// here. Anything else, including signals for an audio link since replaced, returns false and is
// left to the caller.
bool ViewerController::serveAudio(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    const auto ours = [&](const Uuid& id) { return link->audio && link->audio->id == id; };
    if (const auto* offer = signal.as<Signal::Offer>(); offer && ours(offer->session)) {
        const std::weak_ptr<ViewerAudioLink> weakAudio = link->audio;
        const std::weak_ptr<HostLink> weakLink = link;
        link->audio->answer(offer->sdp, [weakAudio, weakLink](std::optional<std::string> answer, const std::string& failure) {
            auto audio = weakAudio.lock();
            auto held = weakLink.lock();
            // A link closed or replaced meanwhile answers nothing.
            if (!audio || !held || held->audio != audio) return;
            if (!answer) {
                viewerLog("audio link " + tag(audio->id) + ": the answer failed: " + failure);
                return;
            }
            held->connection->send(Signal::Answer{audio->id, *answer});
        });
        return true;
    }
    if (const auto* candidate = signal.as<Signal::Candidate>(); candidate && ours(candidate->session)) {
        link->audio->add(candidate->sdp, candidate->mid, candidate->line);
        return true;
    }
    // The host ends a link it could not start; waiting on for its offer would be in vain.
    if (const auto* close = signal.as<Signal::Close>(); close && ours(close->session)) {
        viewerLog("audio link " + tag(close->session) + " closed by " + link->hostName +
                  (close->reason ? ": " + *close->reason : std::string()));
        // No Close goes back, since the host has already ended its side.
        closeAudio(*link);
        return true;
    }
    return false;
}

// The microphone ------------------------------------------------------------------------------

void ViewerController::toggleMicrophone(const std::string& host) {
    // A host with a choice is switched off. Otherwise the input is picked in order: the one used
    // last, the system's default, the first in the list. With inputs B and C, last used A and
    // default C, the result is C.
    if (microphoneChoices_.contains(host)) return setMicrophone(std::nullopt, host);
    const auto inputs = options_.inputs();
    if (inputs.empty()) return setMicrophone(std::nullopt, host);
    // Gives inputs.end() for an absent uid as well as for a device that is no longer there, so
    // both fall through to the next choice.
    const auto withUID = [&](const std::optional<std::string>& uid) {
        return std::find_if(inputs.begin(), inputs.end(),
                            [&](const AudioDevices::Device& device) { return uid && device.uid == *uid; });
    };
    const QVariant stored = QSettings().value(lastMicrophoneKey);
    const std::optional<std::string> last =
        stored.typeId() == QMetaType::QString ? std::optional(stored.toString().toStdString()) : std::nullopt;
    auto chosen = withUID(last);
    if (chosen == inputs.end()) chosen = withUID(options_.defaultInput());
    // Valid because an empty list has already returned above.
    if (chosen == inputs.end()) chosen = inputs.begin();
    setMicrophone(chosen->uid, host);
}

// Stores the choice and then brings the link in line with it. Switching off leaves the last used
// uid in the settings, so toggleMicrophone can return to that device.
void ViewerController::setMicrophone(const std::optional<std::string>& uid, const std::string& host) {
    auto choices = microphoneChoices_;
    if (uid) {
        choices[host] = *uid;
    } else {
        choices.erase(host);
    }
    setMicrophoneChoices(std::move(choices));
    store(microphonesKey, microphoneChoices_);
    if (uid) QSettings().setValue(lastMicrophoneKey, QString::fromStdString(*uid));

    std::string name = "off";
    if (uid) {
        for (const auto& input : options_.inputs()) {
            if (input.uid == *uid) name = input.name;
        }
    }
    viewerLog("microphone for " + host + ": " + name);

    const auto held = link(host);
    if (!held) return;
    syncAudio(held);
    const auto state = hostStates_.find(host);
    // The host is asked to install only when its state is known and shows no microphone; an
    // unknown state asks for nothing.
    if (uid && held->authenticated && state != hostStates_.end() && !state->second.microphone) {
        viewerLog("Duvo Microphone isn't on " + held->hostName + ": asking there");
        setProblem("Duvo Microphone needs installing on " + held->hostName + ". Confirm it there.");
        held->connection->send(Signal::MicrophoneWanted{});
    }
}

// Starts or stops the capture for one host. It needs an audio link, a chosen device and a host
// that is recording from its microphone right now, so a choice alone does not open the input here.
// The tone check needs only the link.
void ViewerController::syncMicrophone(HostLink& link) {
    const bool tone = argument("--mic-tone") || argument("--mic-tone-steady");
    const bool steady = argument("--mic-tone-steady");
    const auto choice = microphoneChoices_.find(link.id);
    const auto state = hostStates_.find(link.id);
    const bool recording = state != hostStates_.end() && state->second.microphoneInUse;
    const bool wanted = link.audio && (tone || (choice != microphoneChoices_.end() && recording));

    if (const auto running = microphones_.find(link.id); running != microphones_.end()) {
        // A device chosen meanwhile takes over at the next start.
        if (wanted) return;
        const auto sender = running->second;
        // Taken out of the map before stop, so the map no longer names a sender that is ending.
        microphones_.erase(running);
        sender->stop();
        viewerLog("microphone to " + link.hostName + ": stopped");
        return;
    }
    if (!wanted) return;

    std::weak_ptr<ViewerAudioLink> carrier = link.audio;
    // The sender does not keep the audio link alive; packets that come after the link is gone are
    // dropped.
    const auto sender = options_.makeMicrophone([carrier](const Bytes& packet) {
        if (auto audio = carrier.lock()) audio->send(packet);
    });
    microphones_[link.id] = sender;

    if (tone) {
        auto file = beepLog();
        sender->onBeep = [file, clock = link.clock](double time) {
            // Turns the beep's local time in seconds into host milliseconds: 12.5 with an offset
            // of 0.25 is written as 12750.0. Without a known offset the beep is left out. Each
            // line is flushed, so the file can be read while the check still runs.
            const auto offset = clock->read().offset();
            if (!offset || !file) return;
            std::fprintf(file.get(), "%.1f\n", (time + *offset) * 1000);
            std::fflush(file.get());
        };
        sender->startTone(steady);
        viewerLog("microphone to " + link.hostName + ": the harness's beep");
        return;
    }
    // Linux asks no permission to record an input: it counts as granted.
    const std::string uid = choice->second;
    try {
        sender->start(uid);
    } catch (const std::exception& error) {
        // The failed sender is removed so that it does not count as running. The choice stays, and
        // the next syncMicrophone tries again.
        microphones_.erase(link.id);
        setProblem("Your microphone couldn\u2019t be sent to " + link.hostName + ": " + error.what());
        viewerLog("microphone to " + link.hostName + ": " + error.what());
        return;
    }
    std::string name = uid;
    for (const auto& input : options_.inputs()) {
        if (input.uid == uid) name = input.name;
    }
    viewerLog("microphone to " + link.hostName + ": " + name);
}

// The same answer serves both installation requests, and speakerAsked tells which choice a refusal
// takes back: the sound if the speaker was asked for, otherwise the microphone. On success the
// request's message is cleared and the first open session shows the notice.
void ViewerController::received(const Signal::MicrophoneAnswer& answer, const std::shared_ptr<HostLink>& held) {
    HostLink& link = *held;
    viewerLog("Duvo Microphone on " + link.hostName + ": " +
              (answer.installed ? std::string("installed") : answer.note.value_or("not installed")));
    if (!answer.installed) {
        if (link.speakerAsked) {
            setSound(std::nullopt, link.id);
        } else {
            setMicrophone(std::nullopt, link.id);
        }
        setProblem(answer.note.value_or("It wasn\u2019t installed on " + link.hostName + "."));
    } else {
        setProblem(std::nullopt);
        if (!link.sessions.empty()) link.sessions.begin()->second->notice("Ready on " + link.hostName + ".");
        // While the speaker is still unseen in the host's state, the request waits for it.
        if (link.speakerAsked) askForSound(link);
    }
    // Cleared last, because the branches above read it, and askForSound relies on it to avoid
    // sending the request a second time from here.
    link.speakerAsked = false;
}

}  // namespace duvo
