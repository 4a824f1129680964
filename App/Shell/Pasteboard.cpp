#include "App/Shell/Pasteboard.h"

#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <array>
#include <map>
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
        if (item.type == concealedType) data->setData(QString::fromUtf8(passwordHint.data(), passwordHint.size()), "secret");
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
    countChanges();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return std::nullopt;
    std::vector<std::string> types;
    std::map<std::string, QString> mimeOf;
    for (const auto& format : data->formats()) {
        const auto mime = format.toStdString();
        if (mime == passwordHint) {
            if (data->data(format).trimmed() == "secret") types.emplace_back(concealedType);
            continue;
        }
        const auto type = typeIdentifier(mime);
        if (!type || mimeOf.contains(*type)) continue;
        types.push_back(*type);
        mimeOf[*type] = format;
    }
    if (types.empty()) return std::nullopt;
    return ClipboardRules::select(types, [&](const std::string& type) -> std::optional<Bytes> {
        const auto mime = mimeOf.find(type);
        if (mime == mimeOf.end()) return std::nullopt;
        const QByteArray bytes = data->data(mime->second);
        return Bytes(bytes.begin(), bytes.end());
    });
}

void Pasteboard::send(const std::vector<ClipboardItem>& items, SignalConnection& connection, const std::string& role,
                      const std::string& name) {
    const auto parts = ClipboardTransfer::parts(items);
    if (!parts) return;
    const auto transfer = Uuid::random();
    const auto count = static_cast<std::int64_t>(parts->size());
    for (std::int64_t index = 0; index < count; ++index) {
        connection.send(Signal::Clipboard{transfer, index, count, (*parts)[static_cast<std::size_t>(index)]});
    }
    EventLog::write(role, "clipboard sent to " + name + ": " + summary(items));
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
