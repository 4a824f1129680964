/*
 * Ties each launcher entry to a random token and accepts a URL only when it brings that token
 * back. make has issue store a new token under the helper id in the preferences and writes the
 * same token into the entry; check reads id and token from a URL and compares them with the stored
 * pair. The preferences are the state both sides share, so a copy is still known after a restart.
 */
#include "App/Shell/DockCopies.h"

#include "App/Shell/DuvoServices.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <array>
#include <cstdio>
#include <system_error>

namespace duvo::DockCopies {

namespace {

// issue and check must open the same group: its keys are helper ids, its values the token last
// issued for each.
constexpr const char* group = "DuvoDockCopies";

// Goes through every byte even after a mismatch, so the time taken does not tell how much of a
// token was right. Only a different length returns early, and an issued token has 32 characters.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A desktop-entry string value: the host's and application's ids come from the other
// computer, and a line feed in one must not start a key of its own.
std::string entryValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    // Readers drop blanks after the equals sign, so a leading space is written as \s: " a b"
    // becomes "\sa b", the later space staying as it is.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

}  // namespace

std::string issue(const std::string& helperID) {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::string token;
    for (const auto word : words) {
        // Eight digits and the closing null. Zero padding keeps the token at 4 × 8 = 32
        // characters: the word 0x1f gives "0000001f".
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", word);
        token += hex;
    }
    QSettings settings;
    settings.beginGroup(group);
    // An id that already has a token gets the new one in its place, so URLs with the earlier token
    // no longer match.
    settings.setValue(QString::fromStdString(helperID), QString::fromStdString(token));
    return token;
}

std::optional<DockApp::Request> check(std::string_view url, std::string* refusal) {
    const auto request = DockApp::parse(url);
    if (!request) return std::nullopt;
    const QUrlQuery query(QUrl(QString::fromUtf8(url.data(), qsizetype(url.size()))));
    const auto helper = query.queryItemValue("helper", QUrl::FullyDecoded);
    const auto token = query.queryItemValue("token", QUrl::FullyDecoded).toStdString();
    QSettings settings;
    settings.beginGroup(group);
    // A helper id that is no plain key (a "/" would open a group) names no copy of ours.
    const auto stored = helper.isEmpty() || helper.contains('/') ? QString() : settings.value(helper).toString();
    if (stored.isEmpty()) {
        if (refusal) *refusal = "no copy of Duvo's named " + helper.toStdString();
        return std::nullopt;
    }
    if (token.empty() || !sameText(token, stored.toStdString())) {
        if (refusal) *refusal = "the token of " + helper.toStdString() + " does not match";
        return std::nullopt;
    }
    return request;
}

std::filesystem::path helperProgram() {
    return BundleInfo::mainBundle() / "Contents" / "Library" / "Helpers" / "duvo-app-helper";
}

std::variant<Copy, std::string> make(const std::string& app, const std::string& name, const std::string& host,
                                     const std::filesystem::path& program,
                                     const std::filesystem::path& applicationsFolder) {
    const double started = monotonicSeconds();
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) {
        return std::string("Duvo's Dock helper is missing from this copy of Duvo.");
    }
    // Returns false for a folder that already exists, so the error code decides and not the
    // result.
    std::filesystem::create_directories(applicationsFolder, error);
    if (error) return error.message();

    const auto label = DockApp::label(name, host);
    const auto helperID = DockApp::helperID(app, host);
    const Copy copy{helperID, applicationsFolder / (helperID + ".desktop")};
    const auto token = issue(helperID);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + entryValue(label) +
                              "\nExec=" + DuvoServices::desktopExec(program.string()) + " " + copy.helperID +
                              "\nTerminal=false\n" + std::string(DockApp::hostKey) + "=" + entryValue(host) + "\n" +
                              std::string(DockApp::appKey) + "=" + entryValue(app) + "\nX-Duvo-AppName=" +
                              entryValue(name) + "\n" + std::string(DockApp::tokenKey) + "=" + token + "\n";
    // QSaveFile fills a temporary file and moves it into place on commit, so a failed step leaves
    // an earlier entry file as it was. The permissions are narrowed before the token is written.
    QSaveFile out(QString::fromStdString(copy.entry.string()));
    // The token is the copy's proof of origin: only this user reads the entry.
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(entry.data(), qint64(entry.size())) != qint64(entry.size()) || !out.commit()) {
        return "The Dock helper's entry couldn't be written: " + out.errorString().toStdString();
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", monotonicSeconds() - started);
    EventLog::write("viewer", "dock: " + label + " made, NOT pinned in " + seconds + " s at " + copy.entry.string());
    return copy;
}

}  // namespace duvo::DockCopies
