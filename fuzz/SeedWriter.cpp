// Writes the kept seed corpora (one folder per target under the folder given) with Duvo's own
// encoders, so every target starts from inputs its reader accepts.
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Video/H264Encoder.h"

#include "DuvoKit/tests/SignalExamples.h"
#include "FuzzInput.h"
#include "HandshakeSetup.h"
#include "HostServeSetup.h"
#include "Tar.h"

#include <cstdio>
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

// A 4 × 4 RGBA picture in PNG, as a host sends an application's icon.
const Bytes smallPNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xA9, 0xF1, 0x9E, 0x7E, 0x00, 0x00, 0x00, 0x2B, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xDA, 0x15, 0xC8, 0x31, 0x01, 0x00, 0x30, 0x0C, 0xC3, 0xB0, 0x00, 0x2B, 0x30, 0x9F, 0x05,
    0x15, 0x7E, 0x9B, 0x7B, 0xE8, 0x51, 0x92, 0x7D, 0x23, 0x54, 0x25, 0x63, 0x08, 0x75, 0x2E, 0x30, 0x84, 0xCA, 0x45,
    0x0D, 0xA1, 0xEA, 0x03, 0x39, 0xC8, 0x23, 0x31, 0x09, 0x03, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82};

// Messages from the other machine, each a record of the serving targets, with a turn of the
// event loop and a step of the clock after each so that what they start runs too.
std::string served(const std::vector<Signal>& messages) {
    std::string records;
    for (const auto& message : messages) {
        fuzz::appendRecord(records, fuzz::served, Frame(message).encoded());
        fuzz::appendRecord(records, fuzz::loopTurn, {});
        fuzz::appendRecord(records, fuzz::clockStep, "\x04");
    }
    return records;
}

// Ids of the seeds' own, the same on every run so that the kept corpus stays as it is.
Uuid seedID(int number) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
    return *Uuid::parse(text);
}

// A clipboard transfer as its messages, the parts in the order given.
std::vector<Signal> clipboardMessages(const std::vector<ClipboardItem>& items, const std::vector<std::size_t>& order) {
    std::vector<Signal> messages;
    const auto parts = ClipboardTransfer::parts(items);
    if (!parts) return messages;
    const auto transfer = seedID(1);
    for (const auto index : order) {
        if (index >= parts->size()) continue;
        messages.emplace_back(Signal::Clipboard{transfer, std::int64_t(index), std::int64_t(parts->size()), (*parts)[index]});
    }
    return messages;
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

    // Every message on its own, then what a working viewer and host send each other.
    const auto session = test::sessionID();
    const std::vector<ClipboardItem> copied = {{"public.utf8-plain-text", {'h', 0xC3, 0xA9}}, {"public.png", smallPNG}};
    Corpus hostServe(folder, "HostServeFuzz");
    for (const auto& signal : signals) hostServe.add(served({signal}));
    {
        using Mouse = InputEvent::Mouse;
        std::vector<InputEvent> typing = {
            Mouse{Mouse::Kind::move, 0, 40, 30, 0},  Mouse{Mouse::Kind::down, 0, 40, 30, 1},
            Mouse{Mouse::Kind::drag, 0, 60, 35, 1}, Mouse{Mouse::Kind::up, 0, 60, 35, 1},
            InputEvent::Key{0x38, true},             InputEvent::Key{0x00, true},
            InputEvent::Key{0x00, false},            InputEvent::Key{0x38, false},
            InputEvent::Text{"héllo"},               InputEvent::Scroll{0, 0, -3, 0, false, 0, 0, 40},
        };
        std::vector<Signal> working = {
            Signal::ListWindows{},      Signal::LinkResult{250},        Signal::ViewerInfo{"MacBookPro18,1"},
            Signal::Input{session, typing}, Signal::Menus{session},     Signal::PickMenu{session, {0, 0}, "New"},
            Signal::Resize{session, 1024, 700, 1}, Signal::ClockPing{12.5}, Signal::Candidate{session, "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0", 0},
        };
        for (auto& message : clipboardMessages(copied, {0})) working.push_back(message);
        working.emplace_back(Signal::Input{session, {InputEvent::ReleaseAll{}}});
        working.emplace_back(Signal::Close{session, std::nullopt});
        working.emplace_back(Signal::Open{seedID(2), fuzz::sharedWindow});
        hostServe.add(served(working));
        // More input in one message than is injected, and messages past the open windows' limit.
        std::vector<InputEvent> flood;
        for (int i = 0; i < 300; ++i) flood.push_back(InputEvent::Key{std::uint16_t(i % 50), i % 2 == 0});
        std::vector<Signal> many = {Signal::Input{session, flood}, Signal::Input{session, flood}};
        for (int i = 0; i < 6; ++i) many.emplace_back(Signal::Open{seedID(3 + i), fuzz::sharedWindow + std::uint32_t(i)});
        hostServe.add(served(many));
        // A press in the middle of each of the host's windows, with a key after it: only some
        // of those windows are the viewer's to act on.
        std::vector<InputEvent> around;
        for (const auto& placed : fuzz::hostWindows) {
            const auto& shared = fuzz::hostWindows[std::size(fuzz::hostWindows) - 1];
            const double x = placed.x + placed.width / 2 - shared.x, y = placed.y + placed.height / 2 - shared.y;
            around.insert(around.end(), {Mouse{Mouse::Kind::move, 0, x, y, 0}, Mouse{Mouse::Kind::down, 0, x, y, 1},
                                         Mouse{Mouse::Kind::up, 0, x, y, 1}, InputEvent::Key{0x00, true},
                                         InputEvent::Key{0x00, false}});
        }
        hostServe.add(served({Signal::Input{session, around}}));
    }

    Corpus viewerServe(folder, "ViewerServeFuzz");
    for (const auto& signal : signals) viewerServe.add(served({signal}));
    {
        const auto window = WindowInfo(fuzz::sharedWindow, "Editor", "org.example.Editor", "Draft — notes", 800, 600);
        std::vector<Signal> working = {
            Signal::Windows{{window, WindowInfo(7, "Terminal", "org.example.Terminal", "~", 640, 480)}},
            Signal::Apps{{AppInfo{"org.example.Editor", "Editor"}, AppInfo{"org.example.Terminal", "Terminal"}}},
            Signal::AppIcon{"org.example.Editor", smallPNG},
            Signal::MenuBar{session, "Editor", fuzz::hostMenus()},
            Signal::Resized{session, 1024, 700, 1, 2560, 1440},
            Signal::Notice{session, "View only"},
            Signal::SessionStats{session, 4.5, 1.25, 12.5, 60},
            Signal::LinkTest{0, 2, std::string(1000, 't')},
            Signal::LinkTest{1, 2, std::string(1000, 't')},
        };
        for (auto& message : clipboardMessages(copied, {0})) working.push_back(message);
        working.emplace_back(Signal::Close{session, std::string("The window was closed.")});
        viewerServe.add(served(working));
        // Sizes no screen can show, and a title and names that try to break out of their line.
        const auto odd = WindowInfo(9, "Ed\u202Eitor\n", "org.example.Editor", "line\none", 1e10, 3e9);
        viewerServe.add(served({
            Signal::Windows{{odd}},
            Signal::Resized{session, 1e10, 1e10, 2, 40000, 30000},
            Signal::Resized{session, 3e9, -1, 3, 0, 0},
            Signal::AppIcon{"org.example.Editor", Bytes(smallPNG.begin(), smallPNG.begin() + 50)},
        }));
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
