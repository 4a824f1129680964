#pragma once

#include "DuvoUI/Picker/detail/RecordRules.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace duvo::ui {

// One shareable window of a remote Mac, as the picker lists it.
struct PickerWindow {
    std::uint32_t id = 0;  // the window's number on its Mac: unique on that Mac only
    QString app;
    QString bundleID;
    QString title;
    std::optional<QString> display;
    bool isOpen = false;
    bool offStage = false;
    std::optional<QString> place;  // "Minimised", "Hidden", "On another Space"; none on screen

    friend bool operator==(const PickerWindow& a, const PickerWindow& b) {
        return a.id == b.id && detail::sameText(a.app, b.app) && detail::sameText(a.bundleID, b.bundleID) &&
               detail::sameText(a.title, b.title) && detail::sameText(a.display, b.display) &&
               a.isOpen == b.isOpen && a.offStage == b.offStage && detail::sameText(a.place, b.place);
    }
};

inline std::size_t hashValue(const PickerWindow& window) {
    detail::Hasher hasher;
    hasher.add(window.id);
    hasher.add(window.app);
    hasher.add(window.bundleID);
    hasher.add(window.title);
    hasher.add(window.display);
    hasher.add(window.isOpen);
    hasher.add(window.offStage);
    hasher.add(window.place);
    return hasher.value();
}

}  // namespace duvo::ui
