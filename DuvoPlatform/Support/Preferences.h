#pragma once

#include <QVariant>

#include <optional>
#include <string>

// The user's preferences, read by what they mean. A value set during this run keeps its type,
// but the preferences file keeps every value as text ("true", "25"), so each reader takes a
// value in either form, and anything else reads as absent.
namespace duvo::Preferences {

// A Boolean, or the text "true" or "false".
std::optional<bool> boolean(const char* key);
std::optional<bool> boolean(const QVariant& stored);

// A finite number, or a text that is one (surrounding spaces allowed).
std::optional<double> number(const char* key);
std::optional<double> number(const QVariant& stored);

// The value as text, when the key is present.
std::optional<std::string> text(const char* key);

}  // namespace duvo::Preferences
