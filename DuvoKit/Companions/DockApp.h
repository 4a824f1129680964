#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Names and identity of a Dock helper copy (one per remote application and host), and the
// "duvo-app" URL by which a copy asks the main application to open that application's windows.
namespace duvo::DockApp {

// The copy's visible name and folder name: "app (host)". Both texts come from the other Mac
// and the label names a folder, so "/" and ":" become "-", and so does every control
// character (and every byte that is not UTF-8): nothing in it can split or escape the path.
std::string label(std::string_view app, std::string_view host);

// "com.fenwarik.duvo.app." and the FNV-1a 64 hash of "host/app" in lower-case hexadecimal.
std::string helperID(std::string_view app, std::string_view host);

// Whether the text is a copy's id as helperID makes it: "com.fenwarik.duvo.app." and 1 to 16
// lower-case hexadecimal digits. Only such a text may name a copy's entry, file or bus name.
bool isHelperID(std::string_view text);

// The copy's name on the session bus: the id with an "h" before its hexadecimal part, since an
// element of a bus name cannot begin with a digit. Both the copy and the main application use
// this rule. Empty for a text that is not a copy id.
std::string busName(std::string_view helperID);

// The object path of a bus name (dots as slashes): the copy's objects live there.
std::string objectPath(std::string_view busName);

// The keys of a copy's desktop entry that say which host and which application it stands for.
inline constexpr std::string_view hostKey = "X-Duvo-HostDevice";
inline constexpr std::string_view appKey = "X-Duvo-AppBundleID";
// The random token the main application stored with the copy when it made it. A copy sends it
// back in its URL, so the main application acts only on URLs of copies it made itself.
inline constexpr std::string_view tokenKey = "X-Duvo-Token";

// duvo-app://open?host=…&app=…&helper=… with the values percent-encoded, and "&token=…" after
// them when the copy has a token. No value when the host or app is empty, or a text is not
// UTF-8 or holds a control character: such a text never names a host or an application, and
// parse would refuse the URL. What it makes, parse reads back as the same host and app.
std::optional<std::string> openURL(std::string_view app, std::string_view host, std::string_view helper,
                                   std::string_view token = {});

struct Request {
    std::string host;
    std::string app;
    friend bool operator==(const Request&, const Request&) = default;
};

// The (host, app) pair of a "duvo-app://open" URL; no value for any other URL, a malformed
// one, or one whose host or app value is empty, not UTF-8 or holds a control character.
std::optional<Request> parse(std::string_view url);

}  // namespace duvo::DockApp
