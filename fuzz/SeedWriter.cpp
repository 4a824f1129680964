// Writes the kept seed corpora (one folder per target under the folder given) with Duvo's own
// encoders, so every target starts from inputs its reader accepts.
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include "DuvoKit/tests/SignalExamples.h"
#include "FuzzInput.h"
#include "HandshakeSetup.h"
#include "Tar.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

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

// Runs both sides of the opening exchange against each other and keeps, for each side, what it
// was given: the peer's messages and its person's answers, in the handshake target's format.
struct Exchange {
    HostHandshake host = fuzz::makeHost();
    ViewerHandshake viewer;
    std::string hostInput;
    std::string viewerInput;

    explicit Exchange(bool reconnect) : viewer(fuzz::makeViewer(reconnect)) {
        hostInput += static_cast<char>(0);
        viewerInput += static_cast<char>(fuzz::viewerSide | (reconnect ? fuzz::reconnectMode : 0));
        toViewer(host.challenge());
    }
    void toViewer(const Signal& signal) {
        fuzz::appendRecord(viewerInput, fuzz::message, Frame(signal).encoded());
        fromViewer(viewer.receive(signal, fuzz::trustedHosts()));
    }
    void toHost(const Signal& signal) {
        fuzz::appendRecord(hostInput, fuzz::message, Frame(signal).encoded());
        fromHost(host.receive(signal, fuzz::trustedViewers(), [] { return std::optional<Refusal>(); }));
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
    void bothConfirm() {
        fuzz::appendRecord(hostInput, fuzz::personConfirms, {});
        fromHost(host.hostConfirms());
        fuzz::appendRecord(viewerInput, fuzz::personConfirms, {});
        fromViewer(viewer.confirm());
    }
};

SoundPacket tonePacket(std::uint32_t sequence, std::uint64_t frame, std::size_t frames) {
    SoundPacket packet{sequence, frame, {}};
    for (std::size_t i = 0; i < 2 * frames; ++i) packet.samples.push_back(static_cast<std::int16_t>((i * 977) % 20'000 - 10'000));
    return packet;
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
        if (const auto* bar = signal.as<Signal::MenuBar>()) menus.add("\x00" + dumpJson(toJson(bar->menus)));
        if (const auto* input = signal.as<Signal::Input>()) menus.add("\x01" + dumpJson(toJson(input->events)));
    }

    Corpus handshakes(folder, "HandshakeFuzz");
    {
        Exchange pairing(false);
        pairing.bothConfirm();
        handshakes.add(pairing.hostInput);
        handshakes.add(pairing.viewerInput);
        Exchange reconnect(true);
        handshakes.add(reconnect.hostInput);
        handshakes.add(reconnect.viewerInput);
        Exchange declined(false);
        std::string input = declined.hostInput;
        fuzz::appendRecord(input, fuzz::personDeclines, {});
        handshakes.add(input);
    }

    Corpus clipboard(folder, "ClipboardFuzz");
    const std::vector<std::vector<ClipboardItem>> clipboards = {
        {{"public.utf8-plain-text", {'h', 'i'}}},
        {{"public.utf8-plain-text", {'h', 0xC3, 0xA9}}, {"public.png", Bytes(300, 7)}, {"public.html", {}}},
    };
    for (const auto& items : clipboards) {
        const auto parts = ClipboardTransfer::parts(items);
        if (!parts || parts->size() != 1) return 1;
        clipboard.add("\x00" + asText(parts->front()));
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
