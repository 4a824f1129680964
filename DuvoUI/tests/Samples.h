/*
 * Builders that fill in the picker's window and Mac records with fixed defaults, so that a test
 * names only the fields it cares about.
 */
#pragma once

#include "DuvoUI/Picker/PickerModel.h"

#include <QString>

#include <initializer_list>
#include <vector>

// Small records for the picker's tests.
namespace duvo::ui::test {

inline PickerWindow window(std::uint32_t id, const QString& app, const QString& title, const QString& bundleID = {}) {
    // An empty bundle ID is derived from the app: "Mail" gives "com.example.mail".
    return PickerWindow{id, app, bundleID.isEmpty() ? "com.example." + app.toLower() : bundleID, title, {}, false, false, {}};
}

inline PickerMac mac(const QString& id, PickerMac::State state = PickerMac::State::online,
                     std::vector<PickerWindow> windows = {}, int accent = 0) {
    // The ID doubles as the second argument, so distinct IDs keep Macs apart.
    return PickerMac(id, id, accent, state, std::nullopt, std::move(windows), true, false, false, false);
}

inline std::vector<QString> titles(const std::vector<PickerWindow>& windows) {
    std::vector<QString> list;
    for (const auto& window : windows) list.push_back(window.title);
    return list;
}

}  // namespace duvo::ui::test
