#pragma once

#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Core/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One paired viewer, as the host keeps it (the item "trusted-viewers" holds a JSON array of
// them). The host never keeps the viewer's token, only its digest.
struct TrustedViewer {
    Uuid id{};
    Uuid deviceID{};
    std::string name{};
    std::string tokenDigest{};
    Permissions permissions{};
    Date paired{};
    std::optional<Date> lastSeen{};
    std::optional<std::string> model{};

    TrustedViewer() = default;
    TrustedViewer(Uuid id, Uuid deviceID, std::string name, std::string tokenDigest, Permissions permissions,
                  Date paired)
        : id(id), deviceID(deviceID), name(std::move(name)), tokenDigest(std::move(tokenDigest)),
          permissions(permissions), paired(paired) {}

    // `list` without any earlier record of the same Mac (by deviceID), then `viewer` last.
    static std::vector<TrustedViewer> adding(const TrustedViewer& viewer, const std::vector<TrustedViewer>& list);

    // Upgrades the stored JSON array from before viewers could hear the host's sound: a record
    // whose permissions lack "audio" gets "audio": true. A record that states audio, on or off,
    // keeps what it states, so the upgrade never turns on a permission the person turned off.
    // Anything that is not in the expected shape is left alone for decoding to reject.
    static Json keepingSound(Json stored);
    // The same upgrade from before viewers could share the clipboard: "clipboard": true where
    // the permissions lack it.
    static Json sharingClipboard(Json stored);

    static constexpr auto fields() {
        return std::tuple{field("id", &TrustedViewer::id),
                          field("deviceID", &TrustedViewer::deviceID),
                          field("name", &TrustedViewer::name),
                          field("tokenDigest", &TrustedViewer::tokenDigest),
                          field("permissions", &TrustedViewer::permissions),
                          field("paired", &TrustedViewer::paired),
                          field("lastSeen", &TrustedViewer::lastSeen),
                          field("model", &TrustedViewer::model)};
    }
    friend bool operator==(const TrustedViewer&, const TrustedViewer&) = default;
};

}  // namespace duvo
