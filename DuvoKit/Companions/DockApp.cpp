/*
 * Derives a helper copy's names from an application and a host, and carries that pair through a
 * "duvo-app" URL. A helperID result passes isHelperID, busName turns it into a bus name, and
 * objectPath turns that into a path. openURL checks its texts and percent-encodes them. parse goes
 * the other way: it checks the raw characters, splits the URL, decodes each piece, and only then
 * checks the decoded host and app. The functions share no state, but the two directions must agree
 * on scheme, key names and encoding.
 */
#include "DuvoKit/Companions/DockApp.h"

#include "DuvoKit/Core/Utf8.h"

#include <cstdint>
#include <vector>

namespace duvo::DockApp {
namespace {

// Covers the C0 controls, DEL, the C1 controls, and the Unicode line and paragraph separators
// U+2028 and U+2029.
bool isControl(std::int32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029;
}

// True when the text is UTF-8 without control characters.
bool isPlainText(std::string_view text) {
    // An empty text counts as plain, so callers that need content test for emptiness themselves.
    bool plain = true;
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        plain = plain && step.codePoint != Utf8::Step::invalid && !isControl(step.codePoint);
    });
    return plain;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Everything but the unreserved characters is encoded, so "&", "=", "?", "+" and "#" in a
// value never change the URL's structure.
std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The byte must be unsigned before the shift below: where char is signed, 0xC3 would be
        // negative and index outside the digit table. As it is, 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each "%XX" into one byte and leaves "+" as a plus sign. The result may hold any byte, zero
// included, so it needs its own check afterwards.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" has size 2 and is refused, while "%41" has size 3 and gives
        // 4 * 16 + 1 = 65, the letter "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Characters a URL may hold as written: unreserved, reserved and "%" (RFC 3986).
bool isURLCharacter(unsigned char c) {
    // "%" passes here without a look at its digits; percentDecode checks those.
    static constexpr std::string_view others = ":/?#[]@!$&'()*+,;=%";
    return isUnreserved(c) || others.find(static_cast<char>(c)) != std::string_view::npos;
}

struct QueryItem {
    std::string name;
    // No value means the item had no "="; "name=" gives an empty string instead.
    std::optional<std::string> value;
};

}  // namespace

std::string label(std::string_view app, std::string_view host) {
    std::string joined;
    joined.append(app).append(" (").append(host).append(")");
    std::string out;
    Utf8::forEach(joined, [&](const Utf8::Step& step) {
        const auto point = step.codePoint;
        if (point == Utf8::Step::invalid || isControl(point) || point == '/' || point == ':') {
            out += '-';
        } else {
            out.append(step.bytes);
        }
    });
    return out;
}

std::string helperID(std::string_view app, std::string_view host) {
    // FNV-1a mixes the byte in first and multiplies second, and relies on unsigned overflow
    // wrapping at 64 bits. Another order or constant would give every copy a different id.
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    };
    // Three calls hash the same bytes as the single string "host/app", without building it.
    mix(host);
    mix("/");
    mix(app);
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits;
    // The lowest four bits come out first, so each digit goes in front: 0x1a adds "a", then "1"
    // before it. The loop body runs once even for a zero hash, which gives "0" rather than no
    // digits. Leading zeros are not padded.
    do {
        digits.insert(digits.begin(), hex[hash & 15]);
        hash >>= 4;
    } while (hash != 0);
    return "com.fenwarik.duvo.app." + digits;
}

namespace {
constexpr std::string_view idPrefix = "com.fenwarik.duvo.app.";
}

bool isHelperID(std::string_view text) {
    if (!text.starts_with(idPrefix)) return false;
    const std::string_view digits = text.substr(idPrefix.size());
    // A 64-bit hash has at most 16 hexadecimal digits.
    if (digits.empty() || digits.size() > 16) return false;
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string busName(std::string_view helperID) {
    if (!isHelperID(helperID)) return {};
    // An id ending in ".1a" becomes a name ending in ".h1a".
    return std::string(idPrefix) + "h" + std::string(helperID.substr(idPrefix.size()));
}

std::string objectPath(std::string_view busName) {
    std::string path = "/";
    for (const char c : busName) path += c == '.' ? '/' : c;
    return path;
}

std::optional<std::string> openURL(std::string_view app, std::string_view host, std::string_view helper,
                                   std::string_view token) {
    // What parse would refuse is never made: an empty host or app names nothing to open.
    if (app.empty() || host.empty()) return std::nullopt;
    // The helper and token may be empty; only the host and app may not.
    if (!isPlainText(app) || !isPlainText(host) || !isPlainText(helper) || !isPlainText(token)) return std::nullopt;
    auto url = "duvo-app://open?host=" + percentEncode(host) + "&app=" + percentEncode(app) +
               "&helper=" + percentEncode(helper);
    if (!token.empty()) url += "&token=" + percentEncode(token);
    return url;
}

std::optional<Request> parse(std::string_view url) {
    for (const char c : url) {
        if (!isURLCharacter(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon) != "duvo-app") return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes first, so a "?" or "&" inside it is never taken for part of the query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);

    const auto authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    // User information and port are dropped before the comparison, so "user@open:80" still counts
    // as "open".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    if (authority != "open") return std::nullopt;

    const auto question = rest.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = rest.substr(question + 1);

    std::vector<QueryItem> items;
    // Splitting comes before decoding, so an encoded separator stays inside its value:
    // "host=a%26b&app=c" gives the host "a&b" and the app "c". An item without "=" is taken whole
    // as a name.
    while (true) {
        const auto amp = query.find('&');
        const std::string_view itemText = query.substr(0, amp);
        const auto equals = itemText.find('=');
        auto name = percentDecode(itemText.substr(0, equals));
        if (!name) return std::nullopt;
        QueryItem item{*name, std::nullopt};
        if (equals != std::string_view::npos) {
            item.value = percentDecode(itemText.substr(equals + 1));
            if (!item.value) return std::nullopt;
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }

    // The first item of a name decides, even when it has no value: "host&host=a" yields no host,
    // and the URL is refused.
    auto first = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& item : items) {
            if (item.name == name) return item.value;
        }
        return std::nullopt;
    };
    const auto host = first("host");
    const auto app = first("app");
    if (!host || host->empty() || !app || app->empty()) return std::nullopt;
    // Checked after decoding, since "%00" or "%0A" consists only of permitted URL characters.
    if (!isPlainText(*host) || !isPlainText(*app)) return std::nullopt;
    return Request{*host, *app};
}

}  // namespace duvo::DockApp
