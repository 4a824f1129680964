// Sound between this Mac and its viewers: each viewer's audio link, this Mac's whole sound sent
// to one viewer at a time, and the viewers' requests for Duvo Microphone and Duvo Speaker.

#include "App/Host/HostAudioLink.h"
#include "App/Host/HostLog.h"
#include "App/Host/HostController.h"

#include "DuvoKit/Core/WindowedLimit.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/OutputSwitch.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <set>
#include <thread>

namespace duvo {
namespace {

void logSound(const std::string& message) { EventLog::write("sound", message); }

}  // namespace

// Answer, Candidate and Close also carry the ids of window sessions. The id decides: a message
// that doesn't match the viewer's current audio link returns false, and serve then handles it as a
// window's. For that reason serve has to call this before its own cases.
bool HostController::serveSound(const Signal& signal, const std::shared_ptr<Peer>& peer) {
    const auto linkOf = [&](const Uuid& id) -> HostAudioLink* {
        return peer->audio && peer->audio->id == id ? peer->audio.get() : nullptr;
    };
    return std::visit(
        Cases{
            [&](const Signal::AudioLinkOpen& message) {
                openAudioLink(message.session, peer);
                return true;
            },
            [&](const Signal::MacSound& message) {
                setMacSound(message.on, peer);
                return true;
            },
            [&](const Signal::MicrophoneWanted&) {
                wantMicrophone(peer, false);
                return true;
            },
            [&](const Signal::SpeakerWanted&) {
                wantMicrophone(peer, true);
                return true;
            },
            [&](const Signal::Answer& message) {
                auto* link = linkOf(message.session);
                if (!link) return false;
                // The link no longer counts as waiting, so the next AudioLinkOpen isn't turned
                // away as pending, only by the rate limit.
                peer->audioUnanswered.reset();
                // The answer is applied a turn of the event loop later. If the link has been
                // closed or replaced by then, the weak pointer is empty and the answer is dropped.
                std::weak_ptr<HostAudioLink> weak = peer->audio;
                QTimer::singleShot(0, this, [weak, sdp = message.sdp] {
                    if (auto held = weak.lock()) held->accept(sdp);
                });
                return true;
            },
            [&](const Signal::Candidate& message) {
                auto* link = linkOf(message.session);
                if (!link) return false;
                link->add(message.sdp, message.mid, message.line);
                return true;
            },
            [&](const Signal::Close& message) {
                if (!linkOf(message.session)) return false;
                closeAudioLink(*peer);
                return true;
            },
            [&](const auto&) { return false; },
        },
        signal.value);
}

// Audio links -------------------------------------------------------------------------------

void HostController::openAudioLink(const Uuid& id, const std::shared_ptr<Peer>& peer) {
    const double now = options_.clock.now();
    // A link still waiting for its answer keeps its place until audioAnswerLimit has passed; after
    // that a new request may replace it. Closing a link leaves audioUnanswered as it was, so
    // peer->audio is tested too: an old time without a link blocks nothing.
    if (peer->audio && peer->audioUnanswered && now - *peer->audioUnanswered < audioAnswerLimit) {
        peer->connection->send(Signal::Close{id, std::string(audioLinkPending)});
        return;
    }
    if (!grantWithin(peer->audioOpens, now, audioLinksPerSecond, 1.0)) {
        peer->connection->send(Signal::Close{id, std::string(tooManyAudioLinks)});
        return;
    }
    // Both refusals come before this, so a refused request leaves the running link alone. If this
    // viewer was hearing the whole Mac, closing the old link ends that too, and the new link
    // starts without it.
    closeAudioLink(*peer);
    peer->audioUnanswered = now;
    // The peer owns the link and the link keeps its callbacks. A callback holding the peer
    // strongly would close a circle, and neither would ever be freed.
    std::weak_ptr<Peer> weakPeer = peer;
    auto send = [weakPeer](const Signal& message) {
        if (auto held = weakPeer.lock()) held->connection->send(message);
    };
    auto link = options_.sound.makeLink ? options_.sound.makeLink(id, send) : HostAudioLink::make(id, send);
    std::weak_ptr<HostController> weak = weak_from_this();
    link->onEnded = [weak, weakPeer, id](const std::string& reason) {
        auto self = weak.lock();
        auto held = weakPeer.lock();
        // The end of a link that was replaced or closed already is no news.
        if (!self || !held || !held->audio || held->audio->id != id) return;
        hostLog(held->audio->prefix() + " ended: " + reason);
        self->closeAudioLink(*held);
    };
    // Stored before it starts, because onEnded, the delayed start and serveSound all find the link
    // through peer->audio and its id.
    peer->audio = link;
    QTimer::singleShot(0, this, [weak, weakPeer, id] {
        auto self = weak.lock();
        auto held = weakPeer.lock();
        if (!self || !held || !held->audio || held->audio->id != id) return;
        // A strong copy keeps the link alive while start() runs, even if onEnded empties
        // peer->audio in the meantime.
        const auto starting = held->audio;
        try {
            starting->start();
        } catch (const std::exception& error) {
            // A link that cannot start is of no use to the viewer, which would otherwise wait
            // for its offer for ever: it is told, and the link goes.
            hostLog(starting->prefix() + " didn't start: " + error.what());
            // The link may have ended through onEnded before the exception got here. Comparing
            // pointers keeps this from closing whatever has taken its place; the viewer is told in
            // either case.
            if (held->audio == starting) self->closeAudioLink(*held);
            held->connection->send(Signal::Close{id, std::string("The audio link couldn\u2019t start: ") + error.what()});
        }
    });
}

void HostController::closeAudioLink(Peer& peer) {
    // The sound stops first, while peer.audio is still set, so that stopMacSound can stop the
    // speaker on this link. The member is then emptied before close(), so an end reported from
    // inside close() finds no link and does nothing.
    if (soundPeer_ == peer.id) stopMacSound("its audio link ended");
    if (auto link = std::exchange(peer.audio, nullptr)) link->close();
}

void HostController::soundClosed(Peer& peer) {
    // A question still open for this viewer is withdrawn. Left standing, it would make
    // wantMicrophone turn other viewers away until the time limit ran out.
    if (microphoneRequest_ && microphoneRequest_->peer == peer.id) setMicrophoneRequest(std::nullopt);
    closeAudioLink(peer);
}

// The viewer may no longer hear this Mac: its sound and its link end at once.
void HostController::soundNotAllowed(Peer& peer) {
    // Stopped here and not left to closeAudioLink, so that the reason given is the permission and
    // not the end of the link.
    if (soundPeer_ == peer.id) stopMacSound("not allowed any more");
    if (!peer.audio) return;
    // Copied first, since closeAudioLink empties peer.audio and the Close message still needs the
    // id.
    const Uuid id = peer.audio->id;
    closeAudioLink(peer);
    peer.connection->send(Signal::Close{id, std::string("not allowed any more")});
}

// This Mac's sound -----------------------------------------------------------------------------

void HostController::setMacSound(bool on, const std::shared_ptr<Peer>& peer) {
    if (!on) {
        // Only the viewer that holds the sound can turn it off. From another viewer the request
        // changes nothing and gets no answer.
        if (soundPeer_ == peer->id) stopMacSound("turned off");
        return;
    }
    const auto refuse = [&](const std::string& note) { peer->connection->send(Signal::MacSoundState{false, note}); };
    if (!peer->viewer || !peer->viewer->permissions.audio) {
        return refuse(name_ + " doesn\u2019t allow its sound here: Settings \u25b8 Sharing there.");
    }
    if (!peer->audio || !soundDevice(true)) return refuse("Duvo Speaker isn\u2019t ready on " + name_ + ".");
    // Linux asks no permission to record the speaker's tap.

    std::optional<PeerID> tookFrom;
    // The previous holder loses its sound here, but soundPeer_ still names it and the output isn't
    // given back, so a takeover that succeeds doesn't switch the output back in between. Until
    // soundPeer_ is set below, each way out has to call releasePrevious.
    if (soundPeer_ && *soundPeer_ != peer->id) {
        const auto found = peers_.find(*soundPeer_);
        if (found != peers_.end()) {
            auto& previous = *found->second;
            if (previous.audio) previous.audio->stopSpeaker();
            previous.connection->send(Signal::MacSoundState{false, "Another Mac took over " + name_ + "\u2019s sound."});
            restoreWindowSound(previous);
            tookFrom = previous.id;
        }
    }
    // A failure from here on must not leave the output on Duvo Speaker with nobody recording
    // it for the viewer that lost it: that holder is stopped for good.
    const auto releasePrevious = [&] {
        // tookFrom is tested on its own because two empty optionals compare equal. stopMacSound
        // then gives the output back and sends the former holder a second MacSoundState, this time
        // without a note.
        if (tookFrom && soundPeer_ == tookFrom) stopMacSound("another Mac could not take over");
    };
    try {
        // Reading starts before the output is switched, so a speaker that can't be read is found
        // out before takeOutput is called.
        peer->audio->startSpeaker();
    } catch (const std::exception& error) {
        logSound(std::string("Duvo Speaker couldn't be read: ") + error.what());
        releasePrevious();
        return refuse("Duvo couldn\u2019t read " + name_ + "\u2019s sound.");
    }
    const bool taken = options_.sound.takeOutput ? options_.sound.takeOutput() : OutputSwitch::take();
    if (!taken) {
        peer->audio->stopSpeaker();
        releasePrevious();
        return refuse(name_ + " wouldn\u2019t switch to Duvo Speaker.");
    }
    soundPeer_ = peer->id;
    // This Mac's whole sound already contains that of each window, so the sessions stop sending
    // theirs; otherwise the viewer would get it twice. restoreWindowSound undoes this.
    for (const auto& [id, session] : peer->sessions) session->sendsAudio->set(false);
    peer->connection->send(Signal::MacSoundState{true, std::nullopt});
    logSound((peer->viewer ? peer->viewer->name : std::string("A Mac")) + " hears this Mac");
}

void HostController::stopMacSound(const std::string& reason) {
    if (!soundPeer_) return;
    // Emptied before anything else, so a nested call returns at the check above. The output is
    // given back even when the holder is no longer among the peers; only the steps for the viewer
    // are skipped then.
    const PeerID holder = *std::exchange(soundPeer_, std::nullopt);
    if (options_.sound.giveBackOutput) {
        options_.sound.giveBackOutput(reason);
    } else {
        OutputSwitch::giveBack(reason);
    }
    const auto found = peers_.find(holder);
    if (found == peers_.end()) return;
    auto& peer = *found->second;
    if (peer.audio) peer.audio->stopSpeaker();
    restoreWindowSound(peer);
    peer.connection->send(Signal::MacSoundState{false, std::nullopt});
}

// Each application's first session sends its window's sound again, in the order of the session
// ids, so that an application's sound reaches the viewer once; none does without the permission.
void HostController::restoreWindowSound(Peer& peer) {
    const bool allowed = peer.viewer && peer.viewer->permissions.audio;
    std::set<std::string> sounding;
    for (const auto& [id, session] : peer.sessions) {
        // insert reports true only for a bundle id not seen before. With sessions 1 and 2 of one
        // application and 3 of another, 1 and 3 send and 2 is silent. Without the permission
        // nothing is inserted and all are set to false.
        session->sendsAudio->set(allowed && sounding.insert(session->window.bundleID).second);
    }
}

// Microphone and speaker requests ----------------------------------------------------------

bool HostController::soundDevice(bool speaker) {
    // A function set in options_.sound replaces the system's own check; the same pattern is used
    // for the other sound calls here.
    if (speaker) return options_.sound.speakerInstalled ? options_.sound.speakerInstalled() : AudioDevices::speakerInstalled();
    return options_.sound.microphoneInstalled ? options_.sound.microphoneInstalled()
                                              : AudioDevices::microphoneInstalled();
}

MicrophoneInstall::Status HostController::microphoneStatus() {
    // Asked once and then kept; finishRun reads it anew after each run, since an install or
    // removal may have changed it.
    if (!microphoneStatus_) {
        microphoneStatus_ = options_.sound.status ? options_.sound.status() : MicrophoneInstaller::status();
    }
    return *microphoneStatus_;
}

bool HostController::microphoneInstallable() const {
    return options_.sound.installable ? options_.sound.installable() : MicrophoneInstaller::installable();
}

void HostController::setMicrophoneRequest(std::optional<MicrophoneRequest> value) {
    if (microphoneRequest_ == value) return;
    microphoneRequest_ = std::move(value);
    emit microphoneRequestChanged();
}

void HostController::answerViewer(PeerID peer, bool installed, const std::optional<std::string>& note) {
    // Looked up by id because the answer can come minutes after the request. A viewer that has
    // left by then simply gets none.
    const auto found = peers_.find(peer);
    if (found != peers_.end()) found->second->connection->send(Signal::MicrophoneAnswer{installed, note});
}

void HostController::wantMicrophone(const std::shared_ptr<Peer>& peer, bool speaker) {
    if (!peer->viewer) return;
    const auto status = microphoneStatus();
    // The speaker is judged by whether its device is there, the microphone by its install status,
    // where anything but notInstalled counts as there.
    const bool there = speaker ? soundDevice(true) : status != MicrophoneInstall::Status::notInstalled;
    if (there) {
        peer->connection->send(Signal::MicrophoneAnswer{true, std::nullopt});
        return;
    }
    // There is one question at a time, and none during an install or removal. A second request
    // from the same viewer is turned away as well.
    if (microphoneRequest_ || microphoneBusy_) {
        peer->connection->send(
            Signal::MicrophoneAnswer{false, name_ + " is answering another Mac. Try again in a moment."});
        return;
    }
    setMicrophoneRequest(MicrophoneRequest{peer->id, peer->viewer->name, speaker});
    hostLog(peer->viewer->name + " wants " + (speaker ? "this Mac's sound there" : "its microphone here") +
            ": asking the person");
    // Timers aren't cancelled, so the number tells them apart. If request 4 is answered after one
    // minute and request 5 follows, the timer of 4 finds 5 here and leaves the newer question
    // open.
    const auto number = ++requestNumber_;
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(answerLimit, [weak, number] {
        auto self = weak.lock();
        // Only the request that started this wait: a newer one has its own.
        if (!self || !self->microphoneRequest_ || self->requestNumber_ != number) return;
        hostLog("Duvo Microphone: nobody answered in 2 minutes");
        self->answerMicrophone(false, "Nobody answered on " + self->name_ + ". Confirm it there.");
    });
}

void HostController::answerMicrophone(bool install, const std::optional<std::string>& note) {
    if (!microphoneRequest_) return;
    // Copied and then cleared before anything is answered, so a second answer, such as the time
    // limit after a click, finds no request and returns.
    const auto request = *microphoneRequest_;
    setMicrophoneRequest(std::nullopt);
    // The same name for the driver from the question to the answer: the device the viewer asked for.
    const std::string device = request.speaker ? "Duvo Speaker" : "Duvo Microphone";
    if (!install) {
        answerViewer(request.peer, false, note ? *note : name_ + " said not now.");
        return;
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    runMicrophone(false, [weak, request, device](const MicrophoneRun& run) {
        auto self = weak.lock();
        if (!self) return;
        const auto& name = self->name_;
        // The device decides, not the installer's word: an install that said it succeeded
        // while no device came is no install for the viewer.
        const bool installed = !run.busy && run.outcome.kind == MicrophoneInstaller::Outcome::Kind::done &&
                               self->soundDevice(request.speaker);
        std::optional<std::string> answer;
        // Busy is tested first because a run turned away as busy also carries the kind cancelled,
        // and no password dialog was shown for it. When the install succeeded, the answer stays
        // empty.
        if (run.busy) {
            answer = name + " is installing or removing Duvo Microphone already. Try again in a moment.";
        } else if (run.outcome.kind == MicrophoneInstaller::Outcome::Kind::cancelled) {
            answer = "The password dialog on " + name + " was cancelled.";
        } else if (!installed) {
            answer = device + " couldn\u2019t be installed on " + name + ".";
        }
        self->answerViewer(request.peer, installed, answer);
    });
}

void HostController::runMicrophone(bool remove, std::function<void(const MicrophoneRun&)> done) {
    if (microphoneBusy_) {
        // Called at once, before runMicrophone returns; for a run that does start, done comes
        // later from finishRun.
        if (done) done(MicrophoneRun{MicrophoneInstaller::Outcome{MicrophoneInstaller::Outcome::Kind::cancelled, {}}, true});
        return;
    }
    // Stays set through the installer and the wait for the device, until finishRun clears it, so
    // two runs never overlap.
    microphoneBusy_ = true;
    microphoneProblem_.reset();
    emit microphoneChanged();
    hostLog(std::string("Duvo Microphone: ") + (remove ? "removing" : "installing") + ", asking for the password");
    std::function<MicrophoneInstaller::Outcome(bool)> install = options_.sound.install;
    if (!install) install = [](bool removing) { return MicrophoneInstaller::run(removing); };
    std::weak_ptr<HostController> weak = weak_from_this();
    // The installer blocks, so it gets a thread of its own. That thread uses only what it
    // captured; the controller is locked again only in the function posted to the application
    // object. If the controller is gone by then, done is never called.
    std::thread([install, remove, weak, done = std::move(done)]() mutable {
        auto outcome = install(remove);
        postTo(
            QCoreApplication::instance(),
            [weak, remove, outcome = std::move(outcome), done = std::move(done)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                if (outcome.kind != MicrophoneInstaller::Outcome::Kind::done) {
                    self->finishRun(remove, std::move(outcome), std::move(done));
                    return;
                }
                // An installer that reports success may be ahead of the device, so the result
                // waits for checkDevice. A cancelled or failed run has nothing to wait for and
                // finishes above.
                self->checkDevice(remove, deviceChecks, [weak, remove, done = std::move(done)]() mutable {
                    if (auto held = weak.lock()) held->finishRun(remove, MicrophoneInstaller::Outcome{}, std::move(done));
                });
            });
    }).detach();
}

// Up to `checks` looks, 0.25 s apart, until the feed device is there (install) or gone (removal).
void HostController::checkDevice(bool remove, int checks, std::function<void()> done) {
    // For an install remove is false, so a device that is there ends the wait; for a removal it is
    // true, so a missing one does. The last look ends it too, whatever it finds: 4 checks mean 4
    // looks and 3 waits. done therefore doesn't prove the device changed, and callers must look
    // again.
    if (soundDevice(false) != remove || checks <= 1) {
        done();
        return;
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(deviceWait, [weak, remove, checks, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->checkDevice(remove, checks - 1, std::move(done));
    });
}

void HostController::finishRun(bool remove, MicrophoneInstaller::Outcome outcome,
                               std::function<void(const MicrophoneRun&)> done) {
    // The flag and the status are brought up to date before any signal goes out or done is called,
    // so whoever reacts reads the new values and can start another run.
    microphoneBusy_ = false;
    microphoneStatus_ = options_.sound.status ? options_.sound.status() : MicrophoneInstaller::status();
    switch (outcome.kind) {
    case MicrophoneInstaller::Outcome::Kind::done:
        hostLog(std::string("Duvo Microphone ") + (remove ? "removed" : "installed") + "; the device is " +
                (soundDevice(false) ? "there" : "not there"));
        // The next microphone packet of every link starts a player on the device as it is now.
        for (const auto& [id, peer] : peers_) {
            if (peer->audio) peer->audio->feed()->reset();
        }
        break;
    case MicrophoneInstaller::Outcome::Kind::cancelled:
        hostLog("Duvo Microphone: the password dialog was cancelled");
        break;
    case MicrophoneInstaller::Outcome::Kind::failed:
        microphoneProblem_ =
            remove ? "Duvo Microphone couldn\u2019t be removed." : "Duvo Microphone couldn\u2019t be installed.";
        // What the person can do about it, where there is something.
        if (outcome.text == MicrophoneInstaller::fromThePackage) *microphoneProblem_ += std::string(" ") + outcome.text;
        hostLog("Duvo Microphone: failed: " + outcome.text);
        break;
    }
    emit microphoneChanged();
    // stateChanged goes out only when the state differs, while tellState runs after every run.
    const HostState now = currentState();
    if (now != state_) {
        state_ = now;
        emit stateChanged();
    }
    tellState();
    // Last, because the outcome is moved away here and the log lines above still need its text.
    if (done) done(MicrophoneRun{std::move(outcome), false});
}

}  // namespace duvo
