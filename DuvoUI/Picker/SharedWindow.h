/*
 * Describes one sharing session as a plain record, with an equality and a hash built on the same
 * text and number rules, so equal records also hash alike.
 */
#pragma once

#include "DuvoUI/Picker/detail/RecordRules.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace duvo::ui {

// A window of this Mac that another Mac is viewing now.
struct SharedWindow {
    QUuid id;  // the sharing session
    QString app;
    QString bundleID;
    QString viewer;
    bool control = false;
    // An empty optional differs from 0 in both the equality and the hash, so a rate that is absent
    // is not a rate of zero.
    std::optional<double> megabits;
    std::optional<double> fps;

    friend bool operator==(const SharedWindow& a, const SharedWindow& b) {
        return a.id == b.id && detail::sameText(a.app, b.app) && detail::sameText(a.bundleID, b.bundleID) &&
               detail::sameText(a.viewer, b.viewer) && a.control == b.control && a.megabits == b.megabits &&
               a.fps == b.fps;
    }
};

// Covers the same fields as operator==; a field added here but not there would let equal records
// hash differently.
inline std::size_t hashValue(const SharedWindow& shared) {
    detail::Hasher hasher;
    hasher.add(std::size_t(qHash(shared.id)));
    hasher.add(shared.app);
    hasher.add(shared.bundleID);
    hasher.add(shared.viewer);
    hasher.add(shared.control);
    hasher.add(shared.megabits);
    hasher.add(shared.fps);
    return hasher.value();
}

}  // namespace duvo::ui
