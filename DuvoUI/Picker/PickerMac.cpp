/*
 * Derives what the picker shows of a Mac record, its palette colour and badge letter, and defines
 * when two records are equal. The model reuses a converted card only while equality holds, so a
 * field missing from the comparison could change without the views learning of it. Equality and
 * hash therefore read the same fields and must be extended together.
 */
#include "DuvoUI/Picker/PickerMac.h"

#include "DuvoKit/Core/Characters.h"

namespace duvo::ui {

int paletteIndex(int accent) {
    const int count = static_cast<int>(MacAccent::palette.size());
    // In C++ the remainder keeps the sign of the dividend, hence the added count and second
    // remainder. With eight colours, -1 gives -1, then 7, and stays 7; 9 gives 1, then 9, then 1.
    // The palette must not be empty.
    return ((accent % count) + count) % count;
}

MacAccent::Colour PickerMac::colour() const { return MacAccent::palette[std::size_t(paletteIndex(accent))]; }

QString PickerMac::initial() const {
    if (name.isEmpty()) return QStringLiteral("?");
    const QByteArray utf8 = name.toUtf8();
    // The view borrows the bytes of `utf8`, so the array has to stay a named local until the
    // prefix has been copied out.
    const std::string first = Characters::prefix(std::string_view(utf8.constData(), std::size_t(utf8.size())), 1);
    // Full case mapping: "ß" becomes "SS".
    return QString::fromStdString(first).toUpper();
}

bool operator==(const PickerMac& a, const PickerMac& b) {
    using detail::sameText;
    return sameText(a.id, b.id) && sameText(a.name, b.name) && a.accent == b.accent && a.state == b.state &&
           a.latency == b.latency && detail::sameRecords(a.windows, b.windows) && a.canShare == b.canShare &&
           a.viewOnly == b.viewOnly && sameText(a.model, b.model) && sameText(a.viewOnlyReason, b.viewOnlyReason) &&
           a.stageManager == b.stageManager && a.locked == b.locked && a.canUnlock == b.canUnlock &&
           detail::sameRecords(a.launchable, b.launchable) && sameText(a.microphone, b.microphone) &&
           a.sound == b.sound && a.lastSound == b.lastSound && a.microphoneInUse == b.microphoneInUse;
}

std::size_t hashValue(const PickerMac& mac) {
    detail::Hasher hasher;
    hasher.add(mac.id);
    hasher.add(mac.name);
    hasher.add(mac.accent);
    hasher.add(int(mac.state));
    hasher.add(mac.latency);
    hasher.add(mac.windows);
    hasher.add(mac.canShare);
    hasher.add(mac.viewOnly);
    hasher.add(mac.model);
    hasher.add(mac.viewOnlyReason);
    hasher.add(mac.stageManager);
    hasher.add(mac.locked);
    hasher.add(mac.canUnlock);
    hasher.add(mac.launchable);
    hasher.add(mac.microphone);
    hasher.add(mac.sound);
    hasher.add(mac.lastSound);
    hasher.add(mac.microphoneInUse);
    return hasher.value();
}

}  // namespace duvo::ui
