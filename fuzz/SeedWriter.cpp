// Writes the kept seed corpora (one folder per target under the folder given) with Duvo's own
// encoders, so every target starts from inputs its reader accepts.
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Video/H264Encoder.h"

#include "DuvoKit/tests/SignalExamples.h"
#include "FuzzInput.h"
#include "HandshakeSetup.h"
#include "Tar.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

namespace {

using namespace duvo;
namespace fs = std::filesystem;

class Corpus {
public:
    Corpus(fs::path folder, std::string target) : folder_(std::move(folder) / target) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void add(std::string_view bytes) {
        std::ofstream(folder_ / ("seed-" + std::to_string(next_++)), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void add(const Bytes& bytes) { add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); }

private:
    fs::path folder_;
    int next_ = 0;
};

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// One selector byte in front of the rest. Not `"\x00" + rest`: that literal is an empty C
// string, and the selector would be lost.
std::string selected(char selector, std::string_view rest) {
    std::string input(1, selector);
    input.append(rest);
    return input;
}

// Runs both sides of the opening exchange against each other and keeps, for each side, what it
// was given: the peer's messages and its person's answers, in the handshake target's format.
// Strangers have no record of each other, so the viewer in pair mode asks to pair.
struct Exchange {
    HostHandshake host = fuzz::makeHost();
    ViewerHandshake viewer;
    bool strangers;
    std::string hostInput;
    std::string viewerInput;

    Exchange(bool reconnect, bool strangers) : viewer(fuzz::makeViewer(reconnect)), strangers(strangers) {
        const char known = strangers ? fuzz::strangers : 0;
        hostInput += known;
        viewerInput += static_cast<char>(known | fuzz::viewerSide | (reconnect ? fuzz::reconnectMode : 0));
        toViewer(host.challenge());
    }
    void toViewer(const Signal& signal) {
        fuzz::appendRecord(viewerInput, fuzz::message, Frame(signal).encoded());
        fromViewer(viewer.receive(signal, fuzz::trustedHosts(strangers)));
    }
    void toHost(const Signal& signal) {
        fuzz::appendRecord(hostInput, fuzz::message, Frame(signal).encoded());
        fromHost(host.receive(signal, fuzz::trustedViewers(strangers), [] { return std::optional<Refusal>(); }));
    }
    void fromHost(const HostHandshake::Events& events) {
        for (const auto& event : events) {
            if (const auto* send = event.as<HostHandshake::Send>()) toViewer(send->signal);
        }
    }
    void fromViewer(const ViewerHandshake::Events& events) {
        for (const auto& event : events) {
            if (const auto* send = event.as<ViewerHandshake::Send>()) toHost(send->signal);
        }
    }
    void hostConfirms() {
        fuzz::appendRecord(hostInput, fuzz::personConfirms, {});
        fromHost(host.hostConfirms());
    }
    void viewerConfirms() {
        fuzz::appendRecord(viewerInput, fuzz::personConfirms, {});
        fromViewer(viewer.confirm());
    }
};

SoundPacket tonePacket(std::uint32_t sequence, std::uint64_t frame, std::size_t frames) {
    SoundPacket packet{sequence, frame, {}};
    for (std::size_t i = 0; i < 2 * frames; ++i) packet.samples.push_back(static_cast<std::int16_t>((i * 977) % 20'000 - 10'000));
    return packet;
}

// `count` frames of a moving pattern at one size, from our encoder, each an access unit in
// start-code form as the viewer's transport hands it on: a key frame begins with its SPS and PPS.
std::vector<std::string> accessUnits(int width, int height, int count) {
    auto encoder = H264Encoder::make(width, height, 500'000, 30);
    std::mutex lock;
    std::vector<H264Encoder::Output> outputs;
    encoder->onOutput = [&](const H264Encoder::Output& output) {
        std::lock_guard guard(lock);
        outputs.push_back(output);
    };
    for (int index = 0; index < count; ++index) {
        VideoFrame frame = VideoFrame::make(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 4; ++x) frame.row(y)[x] = static_cast<std::uint8_t>(x + y + 7 * index);
        }
        encoder->encode(frame, index, index == 0, false);
        encoder->flush();
    }
    const std::string startCode("\0\0\0\1", 4);
    std::vector<std::string> units;
    std::lock_guard guard(lock);
    for (const auto& output : outputs) {
        std::string unit;
        if (output.isKeyframe) {
            for (const auto& set : output.sample.parameterSets) unit += startCode + asText(set);
        }
        const std::string lengthPrefixed = asText(output.sample.data);
        for (std::size_t at = 0; at + 4 <= lengthPrefixed.size();) {
            std::size_t length = 0;
            for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(lengthPrefixed[at + std::size_t(i)]);
            unit += startCode + lengthPrefixed.substr(at + 4, length);
            at += 4 + length;
        }
        units.push_back(unit);
    }
    return units;
}

std::string asRecords(const std::vector<std::string>& units) {
    std::string records;
    for (const auto& unit : units) fuzz::appendRecord(records, 0, unit);
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: FuzzSeeds <corpus folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const auto signals = test::everySignal();

    Corpus frames(folder, "FrameFuzz");
    for (const auto& signal : signals) frames.add(Frame(signal).encoded());
    frames.add(Frame(99, signals.front()).encoded());

    Corpus framer(folder, "SignalFramerFuzz");
    for (const char chunk : {'\x00', '\x06', '\x3f'}) {
        std::string stream(1, chunk);
        for (std::size_t i = 0; i < 6; ++i) stream += SignalFramer::framed(Frame(signals[i]).encoded());
        stream += SignalFramer::framed("");
        framer.add(stream);
    }

    Corpus menus(folder, "MenuInputFuzz");
    for (const auto& signal : signals) {
        if (const auto* bar = signal.as<Signal::MenuBar>()) menus.add(selected(0, dumpJson(toJson(bar->menus))));
        if (const auto* input = signal.as<Signal::Input>()) menus.add(selected(1, dumpJson(toJson(input->events))));
    }

    Corpus handshakes(folder, "HandshakeFuzz");
    {
        // Pairings that end in a record, with either person confirming first.
        Exchange hostFirst(false, true);
        hostFirst.hostConfirms();
        hostFirst.viewerConfirms();
        Exchange viewerFirst(false, true);
        viewerFirst.viewerConfirms();
        viewerFirst.hostConfirms();
        // The viewer in pair mode with the host already stored: the token, not a pairing.
        Exchange known(false, false);
        Exchange reconnect(true, false);
        for (const Exchange* exchange : {&hostFirst, &viewerFirst, &known, &reconnect}) {
            handshakes.add(exchange->hostInput);
            handshakes.add(exchange->viewerInput);
        }
        Exchange declined(false, true);
        std::string input = declined.hostInput;
        fuzz::appendRecord(input, fuzz::personDeclines, {});
        handshakes.add(input);
        // Another Mac's pairing is already on screen.
        std::string busy = hostFirst.hostInput;
        busy[0] = static_cast<char>(busy[0] | fuzz::pairingBusy);
        handshakes.add(busy);
        // A reveal that does not match the challenge's commitment: the code is wrong.
        std::string wrongCode(1, static_cast<char>(fuzz::viewerSide | fuzz::strangers));
        fuzz::appendRecord(wrongCode, fuzz::message, Frame(hostFirst.host.challenge()).encoded());
        fuzz::appendRecord(wrongCode, fuzz::message, Frame(Signal::Reveal{PairingCode::nonce()}).encoded());
        handshakes.add(wrongCode);
    }

    Corpus clipboard(folder, "ClipboardFuzz");
    const std::vector<std::vector<ClipboardItem>> clipboards = {
        {{"public.utf8-plain-text", {'h', 'i'}}},
        {{"public.utf8-plain-text", {'h', 0xC3, 0xA9}}, {"public.png", Bytes(300, 7)}, {"public.html", {}}},
    };
    for (const auto& items : clipboards) {
        const auto parts = ClipboardTransfer::parts(items);
        if (!parts || parts->size() != 1) return 1;
        clipboard.add(selected(0, asText(parts->front())));
        // The same encoding cut into three parts, sent out of order.
        const std::string whole = asText(parts->front());
        const std::size_t third = whole.size() / 3;
        std::string messages(1, '\x01');
        for (const int part : {2, 0, 1}) {
            std::string body{static_cast<char>(part), 3};
            body += whole.substr(static_cast<std::size_t>(part) * third, part == 2 ? std::string::npos : third);
            fuzz::appendRecord(messages, 1, body);
        }
        clipboard.add(messages);
    }

    Corpus sound(folder, "SoundFuzz");
    {
        std::string steady(1, '\xF2');  // quantile 0.95
        for (std::uint32_t k = 0; k < 12; ++k) {
            fuzz::appendRecord(steady, 10, asText(tonePacket(k, 240 * std::uint64_t{k}, 240).encoded()));
            fuzz::appendRecord(steady, 1, std::string(240, '\0'));
        }
        sound.add(steady);
        std::string restarted(1, '\xFF');
        for (std::uint32_t k = 0; k < 8; ++k) {
            const std::uint64_t frame = k < 4 ? 96'000 + 240 * k : 240 * (k - 4);
            fuzz::appendRecord(restarted, 10, asText(tonePacket(k, frame, k % 2 ? 960 : 1).encoded()));
            fuzz::appendRecord(restarted, 21, std::string(480, '\0'));
        }
        sound.add(restarted);
    }

    Corpus video(folder, "H264DecoderFuzz");
    {
        const auto wide = accessUnits(320, 180, 5);
        const auto small = accessUnits(176, 144, 3);
        video.add(asRecords(wide));
        // The size changes mid-stream, at a key frame.
        auto resized = wide;
        resized.insert(resized.end(), small.begin(), small.end());
        video.add(asRecords(resized));
        // A key frame cut short, then the frames that lean on it.
        auto cut = wide;
        cut.front().resize(cut.front().size() / 2);
        video.add(asRecords(cut));
    }

    Corpus base64(folder, "Base64Fuzz");
    for (const std::string_view text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        base64.add(Base64::encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    base64.add(Base64::encode(Bytes{0xFB, 0xFF, 0xBF, 0x00}));

    Corpus dock(folder, "DockAppFuzz");
    for (const auto& [app, host] : std::map<std::string, std::string>{{"TextEdit", "Studio"}, {"Notes — draft", "Mac/mini: 2"}, {"a%b&c=d", "h?e#st"}}) {
        if (const auto url = DockApp::openURL(app, host, DockApp::helperID(app, host))) dock.add(*url);
    }

    Corpus archives(folder, "UpdateArchiveFuzz");
    const std::vector<std::vector<fuzz::TarEntry>> trees = {
        {{"Duvo.app", '5', "", "", 0755}, {"Duvo.app/Contents/Info.plist", '0', "<plist/>"}, {"Duvo.app/Contents/run", '0', "#!/bin/sh\n", "", 0755}},
        {{"Duvo.app/lib/libduvo.so.1", '0', std::string(700, 'x')}, {"Duvo.app/lib/libduvo.so", '2', "", "libduvo.so.1"},
         {"Duvo.app/Current", '2', "", "lib"}, {std::string(120, 'p') + "/" + std::string(90, 'n'), '0', "long"}},
    };
    for (const auto& tree : trees) {
        std::string archive;
        for (const auto& entry : tree) archive += fuzz::tarEntry(entry).value();
        archives.add(archive + fuzz::tarEnd());
    }
    return 0;
}
