/*
 * Defines the messages host and viewer exchange, one plain struct per case, and the type that
 * holds one of them at a time. Each struct names its JSON key and usual sender as constants and
 * pairs JSON labels with members in fields(), which the generic JSON coding reads. Signal's own
 * coding wraps that payload under the key. A new case needs a struct, a place in the OneOf list
 * and an alias. Keys must stay distinct, because decoding stops at the first alternative whose key
 * matches.
 */
#pragma once

#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Protocol/MenuEntry.h"
#include "DuvoKit/Protocol/PopupPicture.h"
#include "DuvoKit/Core/OneOf.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Protocol/Refusal.h"
#include "DuvoKit/Protocol/WindowInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace duvo {

// Who sends a case.
enum class SignalSender { host, viewer, both };

// The payload of each case, one struct per case.
namespace SignalCases {

// Both members are plain strings, so this type accepts any text for them; what makes a commitment
// valid is for the code that uses it to decide.
struct Challenge {
    // Part of the wire format: both machines must spell it alike, whereas the struct itself can be
    // renamed freely.
    static constexpr std::string_view key = "challenge";
    static constexpr SignalSender sender = SignalSender::host;
    // The empty braces give members a defined start value. Strings would be empty anyway, but the
    // numbers and flags in later cases would otherwise be indeterminate.
    std::string name{};
    std::string commitment{};
    // The quoted labels are the JSON names and the pointers say where each value lives. A member
    // missing from this tuple would still be compared by == but would not travel.
    static constexpr auto fields() { return std::tuple{field("name", &Challenge::name), field("commitment", &Challenge::commitment)}; }
    friend bool operator==(const Challenge&, const Challenge&) = default;
};
// Carries the token alone, without the name or device identifier that Pair has, so the message
// offers the host nothing else to tell the viewer by.
struct Authenticate {
    static constexpr std::string_view key = "authenticate";
    static constexpr SignalSender sender = SignalSender::viewer;
    std::string token{};
    static constexpr auto fields() { return std::tuple{field("token", &Authenticate::token)}; }
    friend bool operator==(const Authenticate&, const Authenticate&) = default;
};
// Introduces a viewer by name and device identifier, together with its nonce.
struct Pair {
    static constexpr std::string_view key = "pair";
    static constexpr SignalSender sender = SignalSender::viewer;
    std::string nonce{};
    std::string name{};
    Uuid deviceID{};
    // Optional, so a viewer can leave its model unsaid, which is distinct from sending an empty
    // string.
    std::optional<std::string> model{};
    static constexpr auto fields() { return std::tuple{field("nonce", &Pair::nonce), field("name", &Pair::name), field("deviceID", &Pair::deviceID), field("model", &Pair::model)}; }
    friend bool operator==(const Pair&, const Pair&) = default;
};
// The host's nonce. Pair uses the same label for the viewer's, and only the case key tells the two
// apart.
struct Reveal {
    static constexpr std::string_view key = "reveal";
    static constexpr SignalSender sender = SignalSender::host;
    std::string nonce{};
    static constexpr auto fields() { return std::tuple{field("nonce", &Reveal::nonce)}; }
    friend bool operator==(const Reveal&, const Reveal&) = default;
};
// Has no payload, so the key is the whole message: {"confirm": {}}.
struct Confirm {
    static constexpr std::string_view key = "confirm";
    static constexpr SignalSender sender = SignalSender::viewer;
    // The empty tuple is still required, because the generic coding asks each case for its fields.
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const Confirm&, const Confirm&) = default;
};
// The host's acceptance, with its name and what the viewer is permitted to do.
struct Authorized {
    static constexpr std::string_view key = "authorized";
    static constexpr SignalSender sender = SignalSender::host;
    std::string name{};
    // An absent token means that none is handed over in this message; it is not the same as an
    // empty one.
    std::optional<std::string> token{};
    Permissions permissions{};
    static constexpr auto fields() { return std::tuple{field("name", &Authorized::name), field("token", &Authorized::token), field("permissions", &Authorized::permissions)}; }
    friend bool operator==(const Authorized&, const Authorized&) = default;
};
// The reason is unlabelled and travels as text: {"refused": {"_0": "busy"}}.
struct Refused {
    // Names the usual direction only. A viewer's connection may also send versionMismatch, so a
    // strict check against this constant would reject a legitimate message.
    static constexpr std::string_view key = "refused";
    static constexpr SignalSender sender = SignalSender::host;
    // Value-initialised to the first enumerator, unknownToken, so a default-built Refused already
    // states a reason and must be set deliberately.
    Refusal value{};
    static constexpr auto fields() { return std::tuple{field("_0", &Refused::value)}; }
    friend bool operator==(const Refused&, const Refused&) = default;
};
// A bare request, {"listWindows": {}}; Windows is the case that carries a list back.
struct ListWindows {
    static constexpr std::string_view key = "listWindows";
    static constexpr SignalSender sender = SignalSender::viewer;
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const ListWindows&, const ListWindows&) = default;
};
// The vector is the whole payload and sits under "_0". An empty vector is a valid message and says
// that there are no windows to list.
struct Windows {
    static constexpr std::string_view key = "windows";
    static constexpr SignalSender sender = SignalSender::host;
    std::vector<WindowInfo> value{};
    static constexpr auto fields() { return std::tuple{field("_0", &Windows::value)}; }
    friend bool operator==(const Windows&, const Windows&) = default;
};
// The viewer supplies the session identifier here, and the later cases about this window repeat
// it.
struct Open {
    static constexpr std::string_view key = "open";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    // Has the type of WindowInfo::id and is meant to hold one. Zero is merely the unset default.
    std::uint32_t window{};
    static constexpr auto fields() { return std::tuple{field("session", &Open::session), field("window", &Open::window)}; }
    friend bool operator==(const Open&, const Open&) = default;
};
// The host makes the offer even though the viewer asks for the window, so the roles are fixed:
// host offers, viewer answers. The session description stays an opaque string at this level.
struct Offer {
    static constexpr std::string_view key = "offer";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    std::string sdp{};
    static constexpr auto fields() { return std::tuple{field("session", &Offer::session), field("sdp", &Offer::sdp)}; }
    friend bool operator==(const Offer&, const Offer&) = default;
};
// Same shape as Offer but a separate type, so that key and sender differ. The session ties the
// answer to its offer when several windows are open.
struct Answer {
    static constexpr std::string_view key = "answer";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    std::string sdp{};
    static constexpr auto fields() { return std::tuple{field("session", &Answer::session), field("sdp", &Answer::sdp)}; }
    friend bool operator==(const Answer&, const Answer&) = default;
};
// A connection candidate for one session. Both sides send these, so the receiver cannot infer the
// direction from the case.
struct Candidate {
    static constexpr std::string_view key = "candidate";
    static constexpr SignalSender sender = SignalSender::both;
    Uuid session{};
    std::string sdp{};
    // The media identifier may be absent, while line is a plain number whose default, zero, is
    // also a usable index.
    std::optional<std::string> mid{};
    std::int32_t line{};
    static constexpr auto fields() { return std::tuple{field("session", &Candidate::session), field("sdp", &Candidate::sdp), field("mid", &Candidate::mid), field("line", &Candidate::line)}; }
    friend bool operator==(const Candidate&, const Candidate&) = default;
};
// Ends one session, not the connection, and either side may send it.
struct Close {
    static constexpr std::string_view key = "close";
    static constexpr SignalSender sender = SignalSender::both;
    Uuid session{};
    // Free text, but the two texts in SessionEnd have a special effect in the viewer, so their
    // wording belongs to the protocol.
    std::optional<std::string> reason{};
    static constexpr auto fields() { return std::tuple{field("session", &Close::session), field("reason", &Close::reason)}; }
    friend bool operator==(const Close&, const Close&) = default;
};
// Only the viewer starts a clock exchange; the unit of sent is not expressed in the type.
struct ClockPing {
    static constexpr std::string_view key = "clockPing";
    static constexpr SignalSender sender = SignalSender::viewer;
    double sent{};
    static constexpr auto fields() { return std::tuple{field("sent", &ClockPing::sent)}; }
    friend bool operator==(const ClockPing&, const ClockPing&) = default;
};
// Holds a sent value like the ping's beside the host's own, so one reply gives the viewer both
// numbers without its having to remember which ping is being answered.
struct ClockPong {
    static constexpr std::string_view key = "clockPong";
    static constexpr SignalSender sender = SignalSender::host;
    double sent{};
    double host{};
    static constexpr auto fields() { return std::tuple{field("sent", &ClockPong::sent), field("host", &ClockPong::host)}; }
    friend bool operator==(const ClockPong&, const ClockPong&) = default;
};
// One message of a numbered run. The filler adds size to the message and, like the other members,
// takes part in equality.
struct LinkTest {
    static constexpr std::string_view key = "linkTest";
    static constexpr SignalSender sender = SignalSender::host;
    std::int64_t index{};
    std::int64_t count{};
    std::string filler{};
    static constexpr auto fields() { return std::tuple{field("index", &LinkTest::index), field("count", &LinkTest::count), field("filler", &LinkTest::filler)}; }
    friend bool operator==(const LinkTest&, const LinkTest&) = default;
};
// Measured in bits, not bytes: 80 here means 10 megabytes a second.
struct LinkResult {
    static constexpr std::string_view key = "linkResult";
    static constexpr SignalSender sender = SignalSender::viewer;
    double megabitsPerSecond{};
    static constexpr auto fields() { return std::tuple{field("megabitsPerSecond", &LinkResult::megabitsPerSecond)}; }
    friend bool operator==(const LinkResult&, const LinkResult&) = default;
};
// Names no device, so who is to be forgotten has to follow from the connection on which the
// message arrives.
struct Forget {
    static constexpr std::string_view key = "forget";
    static constexpr SignalSender sender = SignalSender::viewer;
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const Forget&, const Forget&) = default;
};
// Called HostStateMessage because HostState is already the payload's type; the wire key is still
// "hostState".
struct HostStateMessage {
    static constexpr std::string_view key = "hostState";
    static constexpr SignalSender sender = SignalSender::host;
    HostState value{};
    static constexpr auto fields() { return std::tuple{field("_0", &HostStateMessage::value)}; }
    friend bool operator==(const HostStateMessage&, const HostStateMessage&) = default;
};
// Groups several events under one session identifier, and the vector keeps them in the order in
// which they were added.
struct Input {
    static constexpr std::string_view key = "input";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    std::vector<InputEvent> events{};
    static constexpr auto fields() { return std::tuple{field("session", &Input::session), field("events", &Input::events)}; }
    friend bool operator==(const Input&, const Input&) = default;
};
// A text for one session. It leaves the session open, unlike Close, whose text is optional.
struct Notice {
    static constexpr std::string_view key = "notice";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    std::string text{};
    static constexpr auto fields() { return std::tuple{field("session", &Notice::session), field("text", &Notice::text)}; }
    friend bool operator==(const Notice&, const Notice&) = default;
};
// An unlabelled list, like Windows. Icons have a case of their own, AppIcon, which keeps pictures
// apart from this exchange.
struct Apps {
    static constexpr std::string_view key = "apps";
    static constexpr SignalSender sender = SignalSender::host;
    std::vector<AppInfo> value{};
    static constexpr auto fields() { return std::tuple{field("_0", &Apps::value)}; }
    friend bool operator==(const Apps&, const Apps&) = default;
};
// Identifies the application by bundle identifier rather than by a position in the Apps list, so
// the request stays valid if that list changes.
struct Launch {
    static constexpr std::string_view key = "launch";
    static constexpr SignalSender sender = SignalSender::viewer;
    std::string bundleID{};
    static constexpr auto fields() { return std::tuple{field("bundleID", &Launch::bundleID)}; }
    friend bool operator==(const Launch&, const Launch&) = default;
};
// Repeats the bundle identifier so that a viewer with several launches under way can match the
// result.
struct Launched {
    static constexpr std::string_view key = "launched";
    static constexpr SignalSender sender = SignalSender::host;
    std::string bundleID{};
    // Absent when there is no window to report, so read it only after checking.
    std::optional<WindowInfo> window{};
    static constexpr auto fields() { return std::tuple{field("bundleID", &Launched::bundleID), field("window", &Launched::window)}; }
    friend bool operator==(const Launched&, const Launched&) = default;
};
// Asks for a new size for one session's window.
struct Resize {
    static constexpr std::string_view key = "resize";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    double width{};
    double height{};
    // Resized has the same member, so a viewer can match replies: after requests 1, 2 and 3, a
    // reply numbered 2 does not answer the latest one.
    std::int64_t number{};
    static constexpr auto fields() { return std::tuple{field("session", &Resize::session), field("width", &Resize::width), field("height", &Resize::height), field("number", &Resize::number)}; }
    friend bool operator==(const Resize&, const Resize&) = default;
};
// Reports a size that need not equal the one requested, so the viewer should take its size from
// here and not from its own Resize.
struct Resized {
    static constexpr std::string_view key = "resized";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    double width{};
    double height{};
    std::int64_t number{};
    // A separate upper limit beside the current size: width 800 with maxWidth 1440 leaves 640 to
    // grow.
    double maxWidth{};
    double maxHeight{};
    static constexpr auto fields() { return std::tuple{field("session", &Resized::session), field("width", &Resized::width), field("height", &Resized::height), field("number", &Resized::number), field("maxWidth", &Resized::maxWidth), field("maxHeight", &Resized::maxHeight)}; }
    friend bool operator==(const Resized&, const Resized&) = default;
};
// A request whose key, "menus", is also a label inside MenuBar. They do not clash, because one
// names the case and the other sits a level deeper in the payload.
struct Menus {
    static constexpr std::string_view key = "menus";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    static constexpr auto fields() { return std::tuple{field("session", &Menus::session)}; }
    friend bool operator==(const Menus&, const Menus&) = default;
};
// Carries the menu tree of a session's application. Because entries nest, comparing two of these
// messages walks both trees.
struct MenuBar {
    static constexpr std::string_view key = "menuBar";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    std::string app{};
    // PickMenu paths are indexes into this list, so reordering or filtering it before display
    // would make a path point at another item.
    std::vector<MenuEntry> menus{};
    static constexpr auto fields() { return std::tuple{field("session", &MenuBar::session), field("app", &MenuBar::app), field("menus", &MenuBar::menus)}; }
    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};
// Chooses an item by its indexes from the top-level menu downwards: a path of two numbers names a
// direct child of a menu.
struct PickMenu {
    static constexpr std::string_view key = "pickMenu";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    std::vector<std::int64_t> path{};
    // Travels beside the path, giving the receiver something to compare with the entry found
    // there, since menus can change between sending and picking.
    std::string title{};
    static constexpr auto fields() { return std::tuple{field("session", &PickMenu::session), field("path", &PickMenu::path), field("title", &PickMenu::title)}; }
    friend bool operator==(const PickMenu&, const PickMenu&) = default;
};
// Announces a single window in the form used by Windows. It has no session member, as a session
// begins only with Open.
struct NewWindow {
    static constexpr std::string_view key = "newWindow";
    static constexpr SignalSender sender = SignalSender::host;
    WindowInfo value{};
    static constexpr auto fields() { return std::tuple{field("_0", &NewWindow::value)}; }
    friend bool operator==(const NewWindow&, const NewWindow&) = default;
};
// One request can name several applications, while AppIcon holds one picture, so three identifiers
// can take three replies.
struct IconsWanted {
    static constexpr std::string_view key = "iconsWanted";
    static constexpr SignalSender sender = SignalSender::viewer;
    std::vector<std::string> bundleIDs{};
    static constexpr auto fields() { return std::tuple{field("bundleIDs", &IconsWanted::bundleIDs)}; }
    friend bool operator==(const IconsWanted&, const IconsWanted&) = default;
};
// The identifier says whose picture this is, so the receiver need not rely on icons arriving in
// the order in which they were asked for.
struct AppIcon {
    static constexpr std::string_view key = "appIcon";
    static constexpr SignalSender sender = SignalSender::host;
    std::string bundleID{};
    Bytes png{};
    static constexpr auto fields() { return std::tuple{field("bundleID", &AppIcon::bundleID), field("png", &AppIcon::png)}; }
    friend bool operator==(const AppIcon&, const AppIcon&) = default;
};
// Gives the model outside pairing. Authenticate has no place for it, so a viewer that comes with a
// token can still send it this way.
struct ViewerInfo {
    static constexpr std::string_view key = "viewerInfo";
    static constexpr SignalSender sender = SignalSender::viewer;
    std::string model{};
    static constexpr auto fields() { return std::tuple{field("model", &ViewerInfo::model)}; }
    friend bool operator==(const ViewerInfo&, const ViewerInfo&) = default;
};
// One piece of a clipboard transfer, which can run in either direction. Pieces with the same
// transfer identifier belong together, and another identifier marks another transfer.
struct Clipboard {
    static constexpr std::string_view key = "clipboard";
    static constexpr SignalSender sender = SignalSender::both;
    Uuid transfer{};
    std::int64_t part{};
    // The total number of pieces, repeated in each message, so the receiver knows from any one of
    // them how many to expect.
    std::int64_t parts{};
    Bytes bytes{};
    static constexpr auto fields() { return std::tuple{field("transfer", &Clipboard::transfer), field("part", &Clipboard::part), field("parts", &Clipboard::parts), field("bytes", &Clipboard::bytes)}; }
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};
// Figures for one session. JSON has no form for NaN or infinity, so a rate must be finite before
// it is stored, for example when the measured interval was zero.
struct SessionStats {
    static constexpr std::string_view key = "sessionStats";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    double encode{};
    double send{};
    double megabits{};
    double fps{};
    static constexpr auto fields() { return std::tuple{field("session", &SessionStats::session), field("encode", &SessionStats::encode), field("send", &SessionStats::send), field("megabits", &SessionStats::megabits), field("fps", &SessionStats::fps)}; }
    friend bool operator==(const SessionStats&, const SessionStats&) = default;
};
// A request without members, so two instances compare equal and repeating it adds no information.
struct MicrophoneWanted {
    static constexpr std::string_view key = "microphoneWanted";
    static constexpr SignalSender sender = SignalSender::viewer;
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const MicrophoneWanted&, const MicrophoneWanted&) = default;
};
// Reports the outcome as a flag, with an optional explanation.
struct MicrophoneAnswer {
    static constexpr std::string_view key = "microphoneAnswer";
    static constexpr SignalSender sender = SignalSender::host;
    // Starts as false, so an answer that nobody filled in does not claim success.
    bool installed{};
    std::optional<std::string> note{};
    static constexpr auto fields() { return std::tuple{field("installed", &MicrophoneAnswer::installed), field("note", &MicrophoneAnswer::note)}; }
    friend bool operator==(const MicrophoneAnswer&, const MicrophoneAnswer&) = default;
};
// Differs from MicrophoneWanted only in its key. The separate type is what lets the variant hold
// and name both.
struct SpeakerWanted {
    static constexpr std::string_view key = "speakerWanted";
    static constexpr SignalSender sender = SignalSender::viewer;
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const SpeakerWanted&, const SpeakerWanted&) = default;
};
// Has the same payload as Menus, a session alone, but opens something for that session instead of
// asking for data.
struct AudioLinkOpen {
    static constexpr std::string_view key = "audioLinkOpen";
    static constexpr SignalSender sender = SignalSender::viewer;
    Uuid session{};
    static constexpr auto fields() { return std::tuple{field("session", &AudioLinkOpen::session)}; }
    friend bool operator==(const AudioLinkOpen&, const AudioLinkOpen&) = default;
};
// States the wanted condition rather than a toggle, so sending true twice asks for the same thing
// as sending it once. There is no session, so it is not bound to one window.
struct MacSound {
    static constexpr std::string_view key = "macSound";
    static constexpr SignalSender sender = SignalSender::viewer;
    bool on{};
    static constexpr auto fields() { return std::tuple{field("on", &MacSound::on)}; }
    friend bool operator==(const MacSound&, const MacSound&) = default;
};
// Reports the host's actual condition, which may differ from what MacSound asked for; the note has
// room to say why.
struct MacSoundState {
    static constexpr std::string_view key = "macSoundState";
    static constexpr SignalSender sender = SignalSender::host;
    bool on{};
    std::optional<std::string> note{};
    static constexpr auto fields() { return std::tuple{field("on", &MacSoundState::on), field("note", &MacSoundState::note)}; }
    friend bool operator==(const MacSoundState&, const MacSoundState&) = default;
};

// The pictures are placed relative to a window's corner, so the session is needed to know which
// window that is. An empty vector says that no popups are showing.
struct Popups {
    static constexpr std::string_view key = "popups";
    static constexpr SignalSender sender = SignalSender::host;
    Uuid session{};
    std::vector<PopupPicture> popups{};
    static constexpr auto fields() { return std::tuple{field("session", &Popups::session), field("popups", &Popups::popups)}; }
    friend bool operator==(const Popups&, const Popups&) = default;
};

}  // namespace SignalCases

// The one message type of the signalling protocol. Each case is a struct named after it; its
// JSON form is an object with one member named by the case's key, whose value is an object of
// the payload's labels (an unlabelled payload under "_0", no payload as {}).
//
// Who sends a case: the host, the viewer, or both. `refused` is the host's, except that either
// side's connection sends `refused(versionMismatch)` to a peer of another protocol version.
struct Signal : OneOf<SignalCases::Challenge, SignalCases::Authenticate, SignalCases::Pair, SignalCases::Reveal, SignalCases::Confirm, SignalCases::Authorized, SignalCases::Refused, SignalCases::ListWindows, SignalCases::Windows, SignalCases::Open, SignalCases::Offer, SignalCases::Answer, SignalCases::Candidate, SignalCases::Close, SignalCases::ClockPing, SignalCases::ClockPong, SignalCases::LinkTest, SignalCases::LinkResult, SignalCases::Forget, SignalCases::HostStateMessage, SignalCases::Input, SignalCases::Notice, SignalCases::Apps, SignalCases::Launch, SignalCases::Launched, SignalCases::Resize, SignalCases::Resized, SignalCases::Menus, SignalCases::MenuBar, SignalCases::PickMenu, SignalCases::NewWindow, SignalCases::IconsWanted, SignalCases::AppIcon, SignalCases::ViewerInfo, SignalCases::Clipboard, SignalCases::SessionStats, SignalCases::MicrophoneWanted, SignalCases::MicrophoneAnswer, SignalCases::SpeakerWanted, SignalCases::AudioLinkOpen, SignalCases::MacSound, SignalCases::MacSoundState, SignalCases::Popups> {
    using Sender = SignalSender;

    using Challenge = SignalCases::Challenge;
    using Authenticate = SignalCases::Authenticate;
    using Pair = SignalCases::Pair;
    using Reveal = SignalCases::Reveal;
    using Confirm = SignalCases::Confirm;
    using Authorized = SignalCases::Authorized;
    using Refused = SignalCases::Refused;
    using ListWindows = SignalCases::ListWindows;
    using Windows = SignalCases::Windows;
    using Open = SignalCases::Open;
    using Offer = SignalCases::Offer;
    using Answer = SignalCases::Answer;
    using Candidate = SignalCases::Candidate;
    using Close = SignalCases::Close;
    using ClockPing = SignalCases::ClockPing;
    using ClockPong = SignalCases::ClockPong;
    using LinkTest = SignalCases::LinkTest;
    using LinkResult = SignalCases::LinkResult;
    using Forget = SignalCases::Forget;
    using HostStateMessage = SignalCases::HostStateMessage;
    using Input = SignalCases::Input;
    using Notice = SignalCases::Notice;
    using Apps = SignalCases::Apps;
    using Launch = SignalCases::Launch;
    using Launched = SignalCases::Launched;
    using Resize = SignalCases::Resize;
    using Resized = SignalCases::Resized;
    using Menus = SignalCases::Menus;
    using MenuBar = SignalCases::MenuBar;
    using PickMenu = SignalCases::PickMenu;
    using NewWindow = SignalCases::NewWindow;
    using IconsWanted = SignalCases::IconsWanted;
    using AppIcon = SignalCases::AppIcon;
    using ViewerInfo = SignalCases::ViewerInfo;
    using Clipboard = SignalCases::Clipboard;
    using SessionStats = SignalCases::SessionStats;
    using MicrophoneWanted = SignalCases::MicrophoneWanted;
    using MicrophoneAnswer = SignalCases::MicrophoneAnswer;
    using SpeakerWanted = SignalCases::SpeakerWanted;
    using AudioLinkOpen = SignalCases::AudioLinkOpen;
    using MacSound = SignalCases::MacSound;
    using MacSoundState = SignalCases::MacSoundState;
    using Popups = SignalCases::Popups;

    using OneOf::OneOf;

    // The case's JSON key, also its name in log lines.
    std::string_view key() const;
    // Returns the constant of the held case, not who really sent this message; the receiver has to
    // compare it with the peer's role itself.
    Sender sender() const;

    // Signals holding different cases are unequal even when their payloads look alike, as with an
    // Offer and an Answer of the same session and text.
    friend bool operator==(const Signal&, const Signal&) = default;
};

// Declared next to the type so that code using Signal picks this coding and not a generic one; a
// specialisation must be visible before its first use.
template <>
struct JsonCoding<Signal> {
    static Json encode(const Signal& signal);
    // Throws JsonError when the payload does not fit its case, with the case's key in front of the
    // message.
    static Signal decode(const Json& value);
};

}  // namespace duvo
