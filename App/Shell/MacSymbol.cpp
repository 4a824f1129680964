/*
 * Finds the symbol by case-insensitive substring tests, so "Mac mini" gives "macmini", while an
 * absent model becomes an empty string and falls through to the default.
 */
#include "App/Shell/MacSymbol.h"

#include <QString>

namespace duvo::MacSymbol {

std::string name(const std::optional<std::string>& model) {
    const QString lower = QString::fromStdString(model.value_or(std::string())).toLower();
    if (lower.contains(QStringLiteral("macbook"))) return "macbook";
    if (lower.contains(QStringLiteral("mini"))) return "macmini";
    if (lower.contains(QStringLiteral("studio"))) return "macstudio";
    return "desktopcomputer";
}

}  // namespace duvo::MacSymbol
