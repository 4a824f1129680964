#pragma once

#include "DuvoUI/Picker/detail/RecordRules.h"

#include <QString>

namespace duvo::ui {

// An audio input of this Mac that can feed a remote Mac's microphone.
struct PickerInput {
    QString uid;
    QString name;

    const QString& id() const { return uid; }

    friend bool operator==(const PickerInput& a, const PickerInput& b) {
        return detail::sameText(a.uid, b.uid) && detail::sameText(a.name, b.name);
    }
};

inline std::size_t hashValue(const PickerInput& input) {
    detail::Hasher hasher;
    hasher.add(input.uid);
    hasher.add(input.name);
    return hasher.value();
}

}  // namespace duvo::ui
