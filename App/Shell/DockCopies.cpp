#include "App/Shell/DockCopies.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <array>
#include <cstdio>

namespace duvo::DockCopies {

namespace {

constexpr const char* group = "DuvoDockCopies";

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

std::string issue(const std::string& helperID) {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::string token;
    for (const auto word : words) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", word);
        token += hex;
    }
    QSettings settings;
    settings.beginGroup(group);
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

}  // namespace duvo::DockCopies
