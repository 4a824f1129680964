// Qt's "signals" keyword names a field in GIO's headers, and Qt's headers may come first (the
// sanitized build precompiles them).
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include "App/Viewer/AppIcons.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Windows/AppIcons.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <QBuffer>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <map>
#include <regex>
#include <system_error>

namespace duvo::viewer {
namespace {

void log(const std::string& message) { EventLog::write("viewer", message); }

struct Run {
    std::map<std::string, QImage> memory;
    // Icons asked for and not yet arrived, with the host asked.
    std::map<std::string, std::string> asked;
    std::size_t askedInRun = 0;
};

Run& run() {
    static Run tables;
    return tables;
}

bool wellFormed(const std::string& bundleID) {
    static const std::regex pattern("^[A-Za-z0-9._-]{1,200}$");
    return std::regex_match(bundleID, pattern) && bundleID != "." && bundleID != "..";
}

// The application's desktop entry icon name; none when no entry of that id is installed.
std::optional<std::string> entryIcon(const std::string& bundleID) {
    if (!wellFormed(bundleID)) return std::nullopt;
    GDesktopAppInfo* info = g_desktop_app_info_new((bundleID + ".desktop").c_str());
    if (!info) return std::nullopt;
    char* icon = g_desktop_app_info_get_string(info, "Icon");
    std::string name = icon ? icon : "";
    g_free(icon);
    g_object_unref(info);
    return name;
}

// Theme icons are looked for in the icon folders of the XDG data folders too.
void themeFolders() {
    static bool added = false;
    if (added) return;
    added = true;
    auto paths = QIcon::themeSearchPaths();
    std::vector<std::filesystem::path> data = DesktopEntries::systemDataFolders();
    if (const auto user = DesktopEntries::userDataFolder()) data.insert(data.begin(), *user);
    for (const auto& folder : data) {
        const auto icons = QString::fromStdString((folder / "icons").string());
        if (!paths.contains(icons)) paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName("hicolor");
}

QImage drawn(const QIcon& icon) {
    if (icon.isNull()) return {};
    return icon.pixmap(QSize(AppIcons::side, AppIcons::side)).toImage();
}

QImage sized(const QImage& image) {
    return image.scaled(AppIcons::side, AppIcons::side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The local application's icon: the theme's, else the one its entry names as drawn for hosts.
QImage localIcon(const std::string& bundleID, const std::string& name) {
    if (name.empty()) return {};
    themeFolders();
    if (name.starts_with('/')) return sized(QImage(QString::fromStdString(name)));
    if (auto image = drawn(QIcon::fromTheme(QString::fromStdString(name))); !image.isNull()) return image;
    DesktopEntry entry;
    entry.id = bundleID;
    entry.icon = name;
    const auto png = duvo::AppIcons::png(entry);
    if (!png) return {};
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG");
    return image.isNull() ? image : sized(image);
}

QImage generic() {
    themeFolders();
    if (auto image = drawn(QIcon::fromTheme("application-x-executable")); !image.isNull()) return image;
    QImage image(AppIcons::side, AppIcons::side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x9a, 0x9a, 0xa0));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(6, 6, AppIcons::side - 12, AppIcons::side - 12), 12, 12);
    return image;
}

// A PNG picture of bounded size, decoded; a null image otherwise.
QImage decoded(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature)) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > AppIcons::largestSide || size.height() > AppIcons::largestSide) return {};
    return reader.read();
}

}  // namespace

std::filesystem::path AppIcons::folder() {
    return std::filesystem::path(QDir::homePath().toStdString()) / "Library" / "Caches" / "com.fenwarik.duvo" / "AppIcons";
}

std::optional<std::filesystem::path> AppIcons::file(const std::string& bundleID) {
    if (!wellFormed(bundleID)) return std::nullopt;
    return folder() / (bundleID + ".png");
}

bool AppIcons::installed(const std::string& bundleID) { return entryIcon(bundleID).has_value(); }

QImage AppIcons::icon(const std::string& bundleID) {
    if (const auto name = entryIcon(bundleID)) {
        if (auto image = localIcon(bundleID, *name); !image.isNull()) return image;
    }
    if (auto image = sent(bundleID)) return *image;
    return generic();
}

std::optional<QImage> AppIcons::sent(const std::string& bundleID) {
    auto& tables = run();
    if (const auto known = tables.memory.find(bundleID); known != tables.memory.end()) return known->second;
    const auto path = file(bundleID);
    std::error_code error;
    if (!path || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
    QFile stored(QString::fromStdString(path->string()));
    QImage image;
    if (stored.size() <= static_cast<qint64>(largestPng) && stored.open(QIODevice::ReadOnly)) {
        image = decoded(stored.readAll());
    }
    if (image.isNull()) {
        std::filesystem::remove(*path, error);
        log("the cached icon of " + bundleID + " could not be read: removed, so it is asked for again");
        return std::nullopt;
    }
    image = sized(image);
    tables.memory[bundleID] = image;
    return image;
}

std::vector<std::string> AppIcons::wanted(const std::vector<std::string>& bundleIDs, const std::string& host) {
    auto& tables = run();
    std::vector<std::string> kept;
    for (const auto& bundleID : bundleIDs) {
        if (tables.askedInRun >= mostAsked) break;
        const auto path = file(bundleID);
        std::error_code error;
        if (!path || tables.asked.contains(bundleID) || tables.memory.contains(bundleID)) continue;
        if (installed(bundleID) || std::filesystem::exists(*path, error)) continue;
        tables.asked[bundleID] = host;
        ++tables.askedInRun;
        kept.push_back(bundleID);
    }
    return kept;
}

bool AppIcons::store(const std::string& bundleID, const Bytes& png, const std::string& host) {
    auto& tables = run();
    const auto asked = tables.asked.find(bundleID);
    if (asked == tables.asked.end() || asked->second != host) {
        log(host + ": an icon nobody asked for ignored");
        return false;
    }
    tables.asked.erase(asked);
    const auto path = file(bundleID);
    if (!path) return false;
    if (png.size() > largestPng) {
        log(host + ": the icon of " + bundleID + " is larger than " + std::to_string(largestPng) + " bytes: ignored");
        return false;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    QImage image = decoded(bytes);
    if (image.isNull()) {
        log(host + ": the icon of " + bundleID + " is not a PNG picture this Mac reads: ignored");
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    QSaveFile out(QString::fromStdString(path->string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        log("the icon of " + bundleID + " could not be written to the cache");
    }
    tables.memory[bundleID] = sized(image);
    return true;
}

void AppIcons::forgetRun() { run() = Run{}; }

}  // namespace duvo::viewer
