// Either side of the opening exchange fed messages decoded from the wire and the local
// person's answers (see HandshakeSetup.h for the input). Whatever a side sends is a signal our
// frame writer and reader carry unchanged; the host ends only right after telling the viewer
// why; the viewer never sends a refusal.
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/Frame.h"

#include "FuzzInput.h"
#include "HandshakeSetup.h"

namespace {

using namespace duvo;

// Turns the three errors a decode may throw into nullopt, so an unreadable body is skipped by the
// caller. An exception of another type passes through and ends the run as a finding.
std::optional<Signal> decoded(std::string_view body) {
    try {
        return Frame::decode(body);
    } catch (const JsonError&) {
    } catch (const RefusalError&) {
    } catch (const FrameError&) {
    }
    return std::nullopt;
}

// An empty optional never equals a signal, so this fails both when our decoder rejects what we
// wrote and when it reads back something different. The encoding runs before decoded's try block,
// so an error thrown there is not swallowed.
void carried(const Signal& signal) {
    fuzz::require(decoded(Frame(signal).encoded()) == signal, "a sent signal does not survive the wire");
}

void checkHost(const HostHandshake::Events& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (const auto* send = events[i].as<HostHandshake::Send>()) carried(send->signal);
        if (const auto* end = events[i].as<HostHandshake::End>()) {
            // Only this batch is searched: the refusal has to come from the same call as the end,
            // directly before it. An end at index 0 has nothing before it and fails.
            const auto* told = i > 0 ? events[i - 1].as<HostHandshake::Send>() : nullptr;
            const auto* refused = told ? told->signal.as<Signal::Refused>() : nullptr;
            fuzz::require(refused && refused->value == end->reason, "the host ended without telling the viewer why");
        }
    }
}

void checkViewer(const ViewerHandshake::Events& events) {
    for (const auto& event : events) {
        if (const auto* send = event.as<ViewerHandshake::Send>()) {
            carried(send->signal);
            fuzz::require(!send->signal.as<Signal::Refused>(), "the viewer sent a refusal");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The bits combine: 3 is a viewer reconnecting to a host it has stored, 9 a pairing viewer
    // with no stored host, 4 a host whose pairing gate answers busy.
    const std::uint8_t flags = data[0];
    fuzz::Records records(fuzz::text(data + 1, size - 1));
    if (flags & fuzz::viewerSide) {
        auto viewer = fuzz::makeViewer(flags & fuzz::reconnectMode);
        const auto trusted = fuzz::trustedHosts(flags & fuzz::strangers);
        while (auto record = records.next()) {
            // The viewer has no decline step, so a record tagged personDeclines is decoded as a
            // message here.
            if (record->tag == fuzz::personConfirms) {
                checkViewer(viewer.confirm());
            } else if (auto signal = decoded(record->bytes)) {
                checkViewer(viewer.receive(*signal, trusted));
            }
        }
        return 0;
    }
    auto host = fuzz::makeHost();
    carried(host.challenge());
    const auto trusted = fuzz::trustedViewers(flags & fuzz::strangers);
    // The answer is fixed by the first byte for the whole input; nullopt means no refusal.
    const HostHandshake::CanPair canPair = [flags]() -> std::optional<Refusal> {
        if (flags & fuzz::pairingBusy) return Refusal::busy;
        return std::nullopt;
    };
    while (auto record = records.next()) {
        if (record->tag == fuzz::personConfirms) {
            checkHost(host.hostConfirms());
        } else if (record->tag == fuzz::personDeclines) {
            checkHost(host.hostDeclines());
        } else if (auto signal = decoded(record->bytes)) {
            checkHost(host.receive(*signal, trusted, canPair));
        }
    }
    return 0;
}
