#pragma once

#include "DuvoUI/Picker/detail/RecordRules.h"

#include <QString>

namespace duvo::ui {

// An application that can be started on a remote Mac.
struct PickerLaunchable {
    QString bundleID;
    QString name;
    bool launching = false;  // a launch was asked for and has not finished

    const QString& id() const { return bundleID; }

    friend bool operator==(const PickerLaunchable& a, const PickerLaunchable& b) {
        return detail::sameText(a.bundleID, b.bundleID) && detail::sameText(a.name, b.name) &&
               a.launching == b.launching;
    }
};

inline std::size_t hashValue(const PickerLaunchable& app) {
    detail::Hasher hasher;
    hasher.add(app.bundleID);
    hasher.add(app.name);
    hasher.add(app.launching);
    return hasher.value();
}

}  // namespace duvo::ui
