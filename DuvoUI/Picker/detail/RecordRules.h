#pragma once

#include <QHashFunctions>
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Equality and hashing shared by the picker's records: texts are the same when their canonical
// (NFC) forms are, doubles compare as numbers and hash −0 as +0, an optional contributes a
// presence flag before its value, an array its count before its elements.
namespace duvo::ui::detail {

inline bool sameText(const QString& a, const QString& b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

template <class Record>
bool sameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.data() == b.data() && a.size() == b.size()) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index)
        if (!(a[index] == b[index])) return false;
    return true;
}

class Hasher {
public:
    void add(std::size_t value) { seed_ = seed_ ^ (value + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2)); }
    void add(bool value) { add(std::size_t(value ? 1 : 0)); }
    void add(int value) { add(std::size_t(std::uint32_t(value))); }
    void add(std::uint32_t value) { add(std::size_t(value)); }
    void add(double value) { add(std::size_t(std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value))); }
    void add(const QString& text) {
        // Canonically equal texts must hash alike.
        add(std::size_t(qHash(text.normalized(QString::NormalizationForm_C))));
    }
    template <class Value>
    void add(const std::optional<Value>& value) {
        add(value.has_value());
        if (value) add(*value);
    }
    template <class Value>
    void add(const std::vector<Value>& values) {
        add(values.size());
        for (const auto& value : values) add(hashValue(value));
    }
    std::size_t value() const { return seed_; }

private:
    std::size_t seed_ = 0;
};

}  // namespace duvo::ui::detail
