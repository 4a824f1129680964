#include "App/Shell/Pasteboard.h"

#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <array>
#include <utility>

namespace duvo {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> mimeTypes{{
    {"public.utf8-plain-text", "text/plain;charset=utf-8"},
    {"public.url", "text/uri-list"},
    {"public.rtf", "text/rtf"},
    {"public.html", "text/html"},
    {"public.png", "image/png"},
    {"public.tiff", "image/tiff"},
}};

// Raised by every write here and every change the clipboard reports.
std::int64_t changes = 0;

void countChanges() {
    static bool watching = false;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (watching || !application) return;
    watching = true;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, application, [] { ++changes; });
}

}  // namespace

std::optional<std::string> Pasteboard::mimeType(std::string_view type) {
    for (const auto& [identifier, mime] : mimeTypes) {
        if (identifier == type) return std::string(mime);
    }
    return std::nullopt;
}

std::optional<std::string> Pasteboard::typeIdentifier(std::string_view mime) {
    for (const auto& [identifier, known] : mimeTypes) {
        if (known == mime) return std::string(identifier);
    }
    if (mime == "text/plain") return std::string(mimeTypes[0].first);
    return std::nullopt;
}

std::int64_t Pasteboard::changeCount() {
    countChanges();
    return changes;
}

std::int64_t Pasteboard::write(const std::vector<ClipboardItem>& items) {
    countChanges();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        EventLog::write("viewer", "the clipboard cannot be written without a desktop session");
        return changes;
    }
    auto data = std::make_unique<QMimeData>();
    for (const auto& item : items) {
        const auto mime = mimeType(item.type);
        if (!mime) continue;
        data->setData(QString::fromStdString(*mime),
                      QByteArray(reinterpret_cast<const char*>(item.data.data()), static_cast<qsizetype>(item.data.size())));
        if (item.type == mimeTypes[0].first) {
            data->setData("text/plain", QByteArray(reinterpret_cast<const char*>(item.data.data()),
                                                   static_cast<qsizetype>(item.data.size())));
        }
    }
    QGuiApplication::clipboard()->setMimeData(data.release());
    // The clipboard's own report of the change may come later or not at all; this write counts
    // either way, and a report that does come counts once more, which only makes it newer.
    return ++changes;
}

std::optional<std::vector<ClipboardItem>> Pasteboard::read() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& format : data->formats()) {
        const auto mime = format.toStdString();
        // Password managers on the desktop mark what they copy this way.
        if (mime == "x-kde-passwordManagerHint") {
            types.emplace_back("org.nspasteboard.ConcealedType");
        } else if (const auto type = typeIdentifier(mime)) {
            if (std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
        }
    }
    return ClipboardRules::select(types, [data](const std::string& type) -> std::optional<Bytes> {
        const auto mime = mimeType(type);
        if (!mime) return std::nullopt;
        auto bytes = data->data(QString::fromStdString(*mime));
        if (bytes.isEmpty() && type == mimeTypes[0].first) bytes = data->data("text/plain");
        if (bytes.isEmpty()) return std::nullopt;
        return Bytes(bytes.begin(), bytes.end());
    });
}

std::string Pasteboard::summary(const std::vector<ClipboardItem>& items) {
    std::string types;
    std::size_t bytes = 0;
    Bytes all;
    for (const auto& item : items) {
        if (!types.empty()) types += ", ";
        types += item.type;
        bytes += item.data.size();
        all.insert(all.end(), item.data.begin(), item.data.end());
    }
    return types + " (" + std::to_string(bytes) + " bytes, " + TLSIdentity::fingerprintOf(all).substr(0, 8) + ")";
}

}  // namespace duvo
