#pragma once

#include "DuvoUI/Picker/PickerWindow.h"

#include <QString>

#include <vector>

namespace duvo::ui {

// One application of a remote Mac with its windows, as the picker groups them.
struct PickerApp {
    QString macID;
    QString bundleID;
    QString name;  // the app name of its first window in the Mac's order
    std::vector<PickerWindow> windows;

    // Also the key of the application's Dock helper in `PickerModel::inDock`.
    QString id() const { return macID + u'/' + bundleID; }

    friend bool operator==(const PickerApp& a, const PickerApp& b) {
        return detail::sameText(a.macID, b.macID) && detail::sameText(a.bundleID, b.bundleID) &&
               detail::sameText(a.name, b.name) && detail::sameRecords(a.windows, b.windows);
    }
};

inline std::size_t hashValue(const PickerApp& app) {
    detail::Hasher hasher;
    hasher.add(app.macID);
    hasher.add(app.bundleID);
    hasher.add(app.name);
    hasher.add(app.windows);
    return hasher.value();
}

}  // namespace duvo::ui
