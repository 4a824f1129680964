/*
 * Reads QSettings values through strict type checks. The key overloads fetch a QVariant and leave
 * the decision to the QVariant overloads; a missing key arrives there as an invalid variant and
 * gives nothing.
 */
#include "DuvoPlatform/Support/Preferences.h"

#include <QSettings>

#include <cmath>

namespace duvo::Preferences {

std::optional<bool> boolean(const char* key) { return boolean(QSettings().value(key)); }

std::optional<bool> boolean(const QVariant& stored) {
    // The type is checked first because toBool() alone would turn a text such as "no" into true.
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        if (stored.toString() == "true") return true;
        if (stored.toString() == "false") return false;
    }
    return std::nullopt;
}

std::optional<double> number(const char* key) { return number(QSettings().value(key)); }

std::optional<double> number(const QVariant& stored) {
    bool read = false;
    double value = 0;
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        value = stored.toDouble(&read);
        break;
    case QMetaType::QString:
        value = stored.toString().trimmed().toDouble(&read);
        break;
    default:
        break;
    }
    if (!read || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> text(const char* key) {
    const QSettings settings;
    // Tells a missing key from a stored empty text, which is returned as such.
    if (!settings.contains(key)) return std::nullopt;
    return settings.value(key).toString().toStdString();
}

}  // namespace duvo::Preferences
