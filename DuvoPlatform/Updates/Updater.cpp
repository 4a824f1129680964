/*
 * Takes one release at a time from the feed to the swapped-in bundle, as a chain of handlers on
 * Qt's event loop. start() reads the bundle's settings, check() fetches and parses the feed,
 * download() streams the archive to a file, prepare() verifies and unpacks it, and install()
 * renames it into place. A failed step ends the chain through a callback. Two members keep chains
 * from overlapping: `checking` covers a feed or archive transfer, `waiting` holds the one prepared
 * update.
 */
#include "DuvoPlatform/Updates/Updater.h"

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/CHandle.h"
#include "DuvoKit/Core/NumericText.h"
#include "DuvoPlatform/Updates/UpdateArchive.h"
#include "DuvoPlatform/Updates/detail/DownloadFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <stdlib.h>

#include <system_error>

namespace duvo {
namespace {

// The feed is read whole into memory, so it is held to 4 MiB: 4,194,304 bytes pass, one more is
// refused.
constexpr qint64 largestFeed = 4 * 1024 * 1024;
// What an archive download may hold in memory before it is written to its file.
constexpr qint64 downloadChunk = 1024 * 1024;
constexpr int transferTimeout = 120'000;
// Marks a reply stopped for being over its size limit, so its failure says so.
constexpr auto tooLargeProperty = "duvoTooLarge";
constexpr auto sparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

bool isHTTPS(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// The releases of an appcast feed (RSS items with Sparkle's version fields and an enclosure).
// No value for a feed that is not well-formed RSS: a damaged feed is a failed check, never
// "up to date".
std::optional<std::vector<UpdateItem>> parseFeed(const QByteArray& feed) {
    std::vector<UpdateItem> items;
    QXmlStreamReader xml(feed);
    std::optional<UpdateItem> item;
    bool rss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && !rss) {
            // The first element must be a plain `rss`, so a well-formed document of another kind
            // counts as a damaged feed, not as a feed without releases.
            if (xml.name() != QLatin1String("rss") || !xml.namespaceUri().isEmpty()) return std::nullopt;
            rss = true;
        } else if (xml.isStartElement()) {
            const auto name = xml.name();
            const bool sparkle = xml.namespaceUri() == QLatin1String(sparkleNamespace);
            if (name == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
                item = UpdateItem{};
            } else if (item && sparkle && name == QLatin1String("version")) {
                item->version = xml.readElementText().trimmed().toStdString();
            } else if (item && sparkle && name == QLatin1String("shortVersionString")) {
                item->displayVersion = xml.readElementText().trimmed().toStdString();
            } else if (item && name == QLatin1String("enclosure")) {
                const auto attributes = xml.attributes();
                item->url = attributes.value("url").toString().toStdString();
                item->signature = attributes.value(sparkleNamespace, "edSignature").toString().toStdString();
                // The enclosure's attributes only fill gaps, while the elements above assign
                // outright, so an element wins whether it comes before or after the enclosure.
                if (item->version.empty()) {
                    item->version = attributes.value(sparkleNamespace, "version").toString().toStdString();
                }
                if (item->displayVersion.empty()) {
                    item->displayVersion =
                        attributes.value(sparkleNamespace, "shortVersionString").toString().toStdString();
                }
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item") && item) {
            // An item with build 42 and no short version is shown as 42. One without a build or an
            // address can be neither compared nor fetched, so it is dropped.
            if (item->displayVersion.empty()) item->displayVersion = item->version;
            if (!item->version.empty() && !item->url.empty()) items.push_back(*item);
            item.reset();
        }
    }
    if (xml.hasError() || !rss) return std::nullopt;
    return items;
}

// Ed25519 signs the whole message in one pass (it cannot be fed in parts), so the archive is
// checked as one mapped view of its file.
bool verifySignature(const Bytes& publicKey, const std::string& signatureText, std::string_view data) {
    const auto signature = Base64::decode(signatureText);
    if (publicKey.size() != 32 || !signature || signature->size() != 64) return false;
    CHandle<EVP_PKEY, EVP_PKEY_free> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing. OpenSSL may report failure
    // as 0 or as a negative number, so only exactly 1 counts as verified.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

void refuseAsTooLarge(QNetworkReply* reply) {
    // The mark goes on before abort(), which can run the reply's finished handler before it
    // returns; that handler reads the mark in replyFailure().
    reply->setProperty(tooLargeProperty, true);
    reply->abort();
}

// Runs after the swap, so the executable's name comes from the new build's Info.plist. A name with
// a slash is not started, which keeps the path inside Contents/MacOS.
void defaultRelaunch(const std::filesystem::path& bundle) {
    const auto info = BundleInfo::read(bundle);
    const auto executable = info ? info->string("CFBundleExecutable") : std::nullopt;
    if (executable && executable->find('/') == std::string::npos && !executable->empty()) {
        QProcess::startDetached(QString::fromStdString((bundle / "Contents" / "MacOS" / *executable).string()), {});
    }
    QCoreApplication::quit();
}

}  // namespace

struct Updater::Private {
    Updater* owner;
    std::filesystem::path bundle;
    UpdaterSettings settings;
    QObject context;  // ends every Qt connection when the updater goes
    // The archive being downloaded; it outlives the network, whose replies feed it.
    std::unique_ptr<DownloadFile> downloading;
    QNetworkAccessManager network;
    QTimer schedule;

    bool automaticChecks = false;
    bool automaticDownloads = false;
    bool started = false;
    // True while the feed is fetched and again while an archive downloads, so one flag keeps out
    // both a second check and a check during a download.
    bool checking = false;
    QUrl feed;
    Bytes publicKey;
    std::string currentVersion;

    struct Waiting {
        UpdateItem item;
        std::filesystem::path stage;  // private folder beside the bundle
        std::filesystem::path unpacked;
        int generation = 0;
    };
    std::optional<Waiting> waiting;
    int generation = 0;

    Private(Updater* owner, std::filesystem::path bundle, UpdaterSettings settings)
        : owner(owner), bundle(std::move(bundle)), settings(std::move(settings)) {}

    ~Private() {
        // An update that was never installed leaves no stage behind.
        if (waiting) removeStage(waiting->stage);
    }

    // Uses the overload that reports errors instead of throwing them, because this also runs from
    // the destructor, where an exception would end the program.
    static void removeStage(const std::filesystem::path& stage) {
        std::error_code ignored;
        std::filesystem::remove_all(stage, ignored);
    }

    QNetworkReply* get(const QUrl& url, qint64 limit) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        request.setTransferTimeout(transferTimeout);
        QNetworkReply* reply = network.get(request);
        // Stops the transfer as soon as either number passes the limit, so an announced size can
        // refuse it early. When the server announces none, Qt gives the total as -1 and the
        // received count decides.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
            if (received > limit || total > limit) refuseAsTooLarge(reply);
        });
        return reply;
    }

    // Failure of the reply, with redirects that left HTTPS counted as failures too.
    static std::optional<std::string> replyFailure(QNetworkReply* reply, qint64 limit) {
        // The order matters: a reply stopped for its size also carries a cancelled error, which
        // would hide the real reason if it were asked first. The last test counts unread bytes,
        // which for the feed is the whole body; save() has already drained an archive.
        if (reply->property(tooLargeProperty).toBool()) return "it is too large";
        if (reply->error() != QNetworkReply::NoError) return reply->errorString().toStdString();
        if (!isHTTPS(reply->url())) return "the server moved it off HTTPS";
        if (reply->bytesAvailable() > limit) return "it is too large";
        return std::nullopt;
    }

    void check() {
        if (!started || checking || waiting) return;
        checking = true;
        QNetworkReply* reply = get(feed, largestFeed);
        QObject::connect(reply, &QNetworkReply::finished, &context, [this, reply] {
            // The reply is still emitting its signal here, so it is deleted later. `checking`
            // drops before the early returns, or one failed feed would block every later check.
            reply->deleteLater();
            checking = false;
            if (const auto failure = replyFailure(reply, largestFeed)) {
                abort({UpdateError::Code::feed, "The update feed could not be read: " + *failure + "."});
                return;
            }
            const auto items = parseFeed(reply->readAll());
            if (!items) {
                abort({UpdateError::Code::feed, "The update feed could not be read: it is not a valid feed."});
                return;
            }
            // Picks the highest build above the running one. With 41 running and 40, 43 and 42
            // offered, 40 is skipped, 43 is taken and 42 does not beat it. Of equal builds the
            // first in the feed stays.
            const UpdateItem* best = nullptr;
            for (const auto& item : *items) {
                if (compareNumerically(item.version, currentVersion) <= 0) continue;
                if (!best || compareNumerically(item.version, best->version) > 0) best = &item;
            }
            if (!best) {
                // Being up to date is told twice, through onNoUpdateFound and then onAbort, so a
                // listener on both must tell it from a failure by its code.
                const UpdateError none{UpdateError::Code::noUpdateFound, "You're up to date."};
                if (owner->onNoUpdateFound) owner->onNoUpdateFound(none);
                abort(none);
                return;
            }
            const UpdateItem item = *best;
            if (owner->onFoundValidUpdate) owner->onFoundValidUpdate(item);
            if (automaticDownloads) download(item);
        });
    }

    void abort(const UpdateError& error) {
        if (owner->onAbort) owner->onAbort(error);
    }

    void downloadFailed(const UpdateItem& item, const std::string& description) {
        if (owner->onDownloadFailed) owner->onDownloadFailed(item, {UpdateError::Code::download, description});
    }

    std::filesystem::path downloadsFolder() const {
        return settings.downloads.empty() ? std::filesystem::path(QDir::tempPath().toStdString()) : settings.downloads;
    }

    // Writes what has arrived to the file; stops the reply past the limit or when a write fails.
    void save(QNetworkReply* reply) {
        // An aborted reply has an error, and its bytes are left alone. The size is tested before
        // the write, so the file stays within the limit: with 10 bytes to go, a chunk of 10 is
        // written and one of 11 stops the reply.
        if (!downloading || reply->error() != QNetworkReply::NoError) return;
        const QByteArray bytes = reply->readAll();
        if (downloading->size() + bytes.size() > settings.largestArchive) {
            refuseAsTooLarge(reply);
        } else if (!downloading->append(bytes)) {
            reply->abort();
        }
    }

    void download(const UpdateItem& item) {
        const QUrl url(QString::fromStdString(item.url));
        if (!isHTTPS(url)) {
            downloadFailed(item, "The update is not offered over HTTPS.");
            return;
        }
        downloading = DownloadFile::create(downloadsFolder());
        if (!downloading) {
            downloadFailed(item, "The download failed: there is no private temporary folder for it.");
            return;
        }
        checking = true;
        const qint64 limit = settings.largestArchive;
        QNetworkReply* reply = get(url, limit);
        reply->setReadBufferSize(downloadChunk);
        QObject::connect(reply, &QNetworkReply::readyRead, &context, [this, reply] { save(reply); });
        QObject::connect(reply, &QNetworkReply::finished, &context, [this, reply, item, limit] {
            reply->deleteLater();
            checking = false;
            // Bytes that arrived after the last readyRead are still in the reply; without this
            // call the archive could lose its end.
            save(reply);
            // Whatever happens next, the file and its folder go when this handler returns.
            const std::unique_ptr<DownloadFile> file = std::move(downloading);
            // The file is asked before the reply: a failed write makes save() abort the reply,
            // whose own error would only say it was cancelled.
            auto failure = file->failure();
            if (!failure) failure = replyFailure(reply, limit);
            std::optional<std::string_view> archive;
            if (!failure) {
                // Reading back can fail too, so the file is asked again. The view points into
                // `file`, which must therefore live until prepare() returns.
                archive = file->contents();
                failure = file->failure();
            }
            if (!archive) {
                downloadFailed(item, "The download failed: " + failure.value_or("it could not be read back") + ".");
                return;
            }
            if (owner->onDownloadedUpdate) owner->onDownloadedUpdate(item);
            prepare(item, *archive);
        });
    }

    // Checks the signature, unpacks beside the bundle and checks the unpacked build; then the
    // update waits for its installation.
    void prepare(const UpdateItem& item, std::string_view archive) {
        if (!verifySignature(publicKey, item.signature, archive)) {
            abort({UpdateError::Code::signature, "The update is improperly signed and was not installed."});
            return;
        }
        // The stage sits beside the bundle so that install() can rename between the two. mkdtemp()
        // overwrites the six X in this string, which turns it into the real path, and opens the
        // folder to this user only.
        std::string stageTemplate = (bundle.parent_path() / ".duvo-update-XXXXXX").string();
        if (!::mkdtemp(stageTemplate.data())) {
            abort({UpdateError::Code::install, "There is no room beside the application for the update."});
            return;
        }
        const std::filesystem::path stage = stageTemplate;
        const std::filesystem::path contents = stage / "contents";
        std::error_code error;
        std::filesystem::create_directory(contents, error);
        const auto unsafe = error ? std::optional<std::string>("cannot make a folder")
                                  : UpdateArchive::unpack(archive, contents, bundle.filename().string());
        if (unsafe) {
            removeStage(stage);
            abort({UpdateError::Code::archive, "The update archive was refused: " + *unsafe + "."});
            return;
        }
        const std::filesystem::path unpacked = contents / bundle.filename();
        const auto info = BundleInfo::read(unpacked);
        const auto version = info ? info->text("CFBundleVersion") : std::nullopt;
        // The signature covers the archive, not the feed's words about it: an older signed
        // archive offered under a newer number must not install.
        if (!version || *version != item.version || compareNumerically(*version, currentVersion) <= 0) {
            removeStage(stage);
            abort({UpdateError::Code::archive, "The update holds another build than the feed offers."});
            return;
        }
        if (waiting) removeStage(waiting->stage);
        // Stored before the callback, which may run installNow at once: the block finds its update
        // only through `waiting`.
        waiting = Waiting{item, stage, unpacked, ++generation};

        std::weak_ptr<Updater> weak = owner->weak_from_this();
        const int mine = generation;
        // The block may be kept for long. It holds the updater weakly, so it does not keep it
        // alive, and compares its number, so block 1 does nothing once update 1 is installed or
        // update 2 waits.
        auto installNow = [weak, mine] {
            if (auto self = weak.lock()) {
                if (self->d->waiting && self->d->waiting->generation == mine) self->d->install(true);
            }
        };
        if (owner->onWillInstallOnQuit) owner->onWillInstallOnQuit(item, installNow);
    }

    void install(bool relaunch) {
        if (!waiting) return;
        // Taken out of `waiting` first, so it installs at most once: defaultRelaunch() quits the
        // event loop, aboutToQuit calls install() again, and that call finds nothing.
        const Waiting update = *waiting;
        waiting.reset();
        if (owner->onWillInstall) owner->onWillInstall(update.item);
        // Both renames stay within one folder's file system, so each is atomic; when the
        // second fails the first is undone and the running build stays.
        const std::filesystem::path previous = update.stage / "previous";
        std::error_code error;
        // Duvo.app becomes `previous` in the stage, then contents/Duvo.app takes its place. The
        // old build has to leave first, since a folder cannot be renamed onto one that is not
        // empty.
        std::filesystem::rename(bundle, previous, error);
        if (!error) {
            std::filesystem::rename(update.unpacked, bundle, error);
            if (error) {
                std::error_code ignored;
                std::filesystem::rename(previous, bundle, ignored);
            }
        }
        removeStage(update.stage);
        if (error) {
            abort({UpdateError::Code::install, "The update could not be installed: " + error.message() + "."});
            return;
        }
        // The process may live on after the swap, so later checks compare with the build now in
        // place.
        currentVersion = update.item.version;
        if (relaunch) {
            if (settings.relaunch) {
                settings.relaunch(bundle);
            } else {
                defaultRelaunch(bundle);
            }
        }
    }
};

// prepare() calls weak_from_this(), which needs an object held by a shared_ptr. The constructor is
// private, so std::make_shared could not reach it.
std::shared_ptr<Updater> Updater::make(std::filesystem::path bundle, UpdaterSettings settings) {
    return std::shared_ptr<Updater>(new Updater(std::move(bundle), std::move(settings)));
}

Updater::Updater(std::filesystem::path bundle, UpdaterSettings settings)
    : d(std::make_unique<Private>(this, std::move(bundle), std::move(settings))) {}

Updater::~Updater() = default;

// Read once, by start(), so it must be set before that call; the download switch below is read
// after each check that finds an update.
void Updater::setAutomaticallyChecksForUpdates(bool on) { d->automaticChecks = on; }
void Updater::setAutomaticallyDownloadsUpdates(bool on) { d->automaticDownloads = on; }

// Everything is validated before any state is stored, so a failed start changes nothing and can be
// tried again. After a success another call returns at once, which keeps the connections below
// from being made twice.
std::optional<UpdateError> Updater::start() {
    if (d->started) return std::nullopt;
    const auto info = BundleInfo::read(d->bundle);
    if (!info) return UpdateError{UpdateError::Code::setUp, "The application's Info.plist cannot be read."};
    const QUrl feed(QString::fromStdString(info->string("SUFeedURL").value_or("")));
    if (!isHTTPS(feed)) return UpdateError{UpdateError::Code::setUp, "The update feed must be an HTTPS address."};
    const auto key = Base64::decode(info->string("SUPublicEDKey").value_or(""));
    if (!key || key->size() != 32) {
        return UpdateError{UpdateError::Code::setUp, "The application has no valid public key for its updates."};
    }
    const auto version = info->text("CFBundleVersion");
    if (!version || version->empty()) {
        return UpdateError{UpdateError::Code::setUp, "The application has no version to compare updates with."};
    }
    d->feed = feed;
    d->publicKey = *key;
    d->currentVersion = *version;
    d->started = true;

    if (auto* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &d->context, [this] { installOnQuit(); });
    }
    if (d->automaticChecks) {
        QObject::connect(&d->schedule, &QTimer::timeout, &d->context, [this] {
            // The first tick comes after firstCheck and each tick sets the regular interval: with
            // the defaults, one minute after start and then every 24 hours.
            d->schedule.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(d->settings.checkInterval));
            d->check();
        });
        d->schedule.start(d->settings.firstCheck);
    }
    return std::nullopt;
}

std::chrono::seconds Updater::updateCheckInterval() const { return d->settings.checkInterval; }

void Updater::checkForUpdatesInBackground() { d->check(); }

void Updater::checkForUpdates() { d->check(); }

void Updater::installOnQuit() { d->install(false); }

// A transfer under way goes on without telling anyone, and a waiting update still installs at
// quit.
void Updater::close() {
    d->schedule.stop();
    onFoundValidUpdate = nullptr;
    onNoUpdateFound = nullptr;
    onDownloadedUpdate = nullptr;
    onDownloadFailed = nullptr;
    onAbort = nullptr;
    onWillInstallOnQuit = nullptr;
    onWillInstall = nullptr;
}

}  // namespace duvo
