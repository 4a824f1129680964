#include "App/Shell/Pasteboard.h"

#include "App/Shell/detail/SelectionReader.h"

#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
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

// Password managers on the desktop mark what they copy with this type holding "secret"; it
// stands for the concealed marker that keeps such contents here.
constexpr const char* passwordHint = "x-kde-passwordManagerHint";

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
        // Kept as the hint password managers write, so that clipboard managers here skip it too.
        if (item.type == concealedType) data->setData(QString::fromUtf8(passwordHint.data(), passwordHint.size()), "secret");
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

namespace {

// Our own contents, which Qt holds in this process: read without asking the X server.
Pasteboard::Contents readOwn() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return std::nullopt;
    std::vector<std::string> types;
    std::map<std::string, QString> mimeOf;
    for (const auto& format : data->formats()) {
        const auto mime = format.toStdString();
        if (mime == passwordHint) {
            if (data->data(format).trimmed() == "secret") types.emplace_back(Pasteboard::concealedType);
            continue;
        }
        const auto type = Pasteboard::typeIdentifier(mime);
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

// Which of the owner's targets serves a type best: for text, UTF-8 said outright first.
int preference(std::string_view target) {
    if (target == "text/plain") return 2;
    if (target == "UTF8_STRING") return 1;
    return 0;
}

// Browsers offer HTML in UTF-16 with a byte-order mark; the wire carries UTF-8.
Bytes htmlAsUtf8(Bytes bytes) {
    if (bytes.size() < 2 || !((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) return bytes;
    const QByteArray utf8 =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2)).toUtf8();
    return Bytes(utf8.begin(), utf8.end());
}

// Another program's contents, read through `reader` on the reading thread.
Pasteboard::Contents readOwner(detail::SelectionReader& reader) {
    if (!reader.begin()) return std::nullopt;
    const auto targets = reader.targets();
    if (!targets) {
        EventLog::write("clipboard", "the clipboard's owner did not say what it holds within 5 s");
        return std::nullopt;
    }
    std::vector<std::string> types;
    std::map<std::string, std::string> targetOf;
    for (const auto& target : *targets) {
        if (target == passwordHint) {
            const auto hint = reader.read(target, 64);
            if (hint.bytes && QByteArray(reinterpret_cast<const char*>(hint.bytes->data()), qsizetype(hint.bytes->size()))
                                      .trimmed() == "secret") {
                types.emplace_back(Pasteboard::concealedType);
            }
            continue;
        }
        const auto type = target == "UTF8_STRING" ? std::optional(std::string(mimeTypes[0].first))
                                                  : Pasteboard::typeIdentifier(target);
        if (!type) continue;
        const auto known = targetOf.find(*type);
        if (known == targetOf.end()) {
            types.push_back(*type);
            targetOf[*type] = target;
        } else if (preference(target) < preference(known->second)) {
            known->second = target;
        }
    }
    if (types.empty()) return std::nullopt;
    // The rules keep the most preferred types that fit together: once one does not fit, no
    // later one is kept either, so none is read.
    std::size_t total = 0;
    bool full = false;
    return ClipboardRules::select(types, [&](const std::string& type) -> std::optional<Bytes> {
        const auto target = targetOf.find(type);
        if (full || target == targetOf.end()) return std::nullopt;
        auto contents = reader.read(target->second, ClipboardRules::limit - total);
        if (contents.tooLarge) full = true;
        if (!contents.bytes) return std::nullopt;
        total += contents.bytes->size();
        if (type == "public.html") return htmlAsUtf8(std::move(*contents.bytes));
        return std::move(contents.bytes);
    });
}

// The reading thread. Kept for the life of the process: a read still waiting on a hung owner
// when Duvo quits must not hold the quit.
SerialQueue& readingQueue() {
    static auto* queue = new SerialQueue("com.fenwarik.duvo.clipboard");
    return *queue;
}

void answer(std::function<void(Pasteboard::Contents)> done, Pasteboard::Contents contents) {
    auto* application = QCoreApplication::instance();
    if (!application) return;  // the process is ending
    postTo(
        application, [done = std::move(done), contents = std::move(contents)]() mutable { done(std::move(contents)); });
}

}  // namespace

void Pasteboard::read(std::function<void(Contents)> done) {
    countChanges();
    // Qt holds the clipboard only in a GUI application; the X server's is read without one too.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::clipboard()->ownsClipboard()) {
        return answer(std::move(done), readOwn());
    }
    readingQueue().async([done = std::move(done)]() mutable {
        // Only this thread uses it: it is made and kept here.
        static std::unique_ptr<detail::SelectionReader> reader;
        if (!reader) reader = std::make_unique<detail::SelectionReader>(ownerPatience);
        answer(std::move(done), readOwner(*reader));
    });
}

std::string Pasteboard::fingerprint(const Bytes& bytes) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return digest.left(4).toHex().toStdString();
}

void Pasteboard::send(const std::vector<ClipboardItem>& items, SignalConnection& connection, const std::string& role,
                      const std::string& name) {
    send(items, [&connection](const Signal& message) { connection.send(message); }, role, name);
}

std::string Pasteboard::summary(const std::vector<ClipboardItem>& items) {
    std::string types;
    std::size_t bytes = 0;
    for (const auto& item : items) {
        if (!types.empty()) types += ", ";
        std::string type = item.type;
        for (std::size_t at = type.find("public."); at != std::string::npos; at = type.find("public.")) type.erase(at, 7);
        types += type;
        bytes += item.data.size();
    }
    return types + ", " + std::to_string(bytes) + " bytes, fingerprint " +
           (items.empty() ? std::string("-") : fingerprint(items.front().data));
}

void Pasteboard::send(const std::vector<ClipboardItem>& items, const std::function<void(const Signal&)>& post,
                      const std::string& role, const std::string& peer) {
    const auto parts = ClipboardTransfer::parts(items);
    if (!parts) return;
    const Uuid transfer = Uuid::random();
    for (std::size_t index = 0; index < parts->size(); ++index) {
        post(Signal::Clipboard{transfer, std::int64_t(index), std::int64_t(parts->size()), (*parts)[index]});
    }
    EventLog::write(role, "clipboard sent to " + peer + ": " + summary(items));
}

}  // namespace duvo
