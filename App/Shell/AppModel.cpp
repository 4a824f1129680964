#include "App/Shell/AppModel.h"

#include "DuvoPlatform/Media/MediaTransport.h"

#include "App/Host/HostApps.h"
#include "App/Session/HostSession.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Secrets/KeychainStore.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "DuvoPlatform/SelfCheck/FrameLog.h"
#include "DuvoPlatform/Sound/OutputSwitch.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QPointer>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <mutex>
#include <thread>

namespace duvo {

namespace {

constexpr const char* deviceIDKey = "DeviceID";
constexpr const char* shareThisMacKey = "ShareThisMac";

std::optional<double> number(const std::string& text) {
    double parsed = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return parsed;
}

// The machine's model as the firmware names it, read once.
std::optional<std::string> machineModel() {
    static const std::optional<std::string> model = []() -> std::optional<std::string> {
        std::ifstream file("/sys/class/dmi/id/product_name");
        std::string line;
        if (!file || !std::getline(file, line) || line.empty()) return std::nullopt;
        return line;
    }();
    return model;
}

}  // namespace

AppModel::AppModel(std::vector<std::string> arguments, QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), name_(computerName()), deviceID_(storedDeviceID()) {}

AppModel::~AppModel() = default;

bool AppModel::present(std::string_view option, const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::optional<std::string> AppModel::value(std::string_view option, const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

AppModel::LaunchOptions AppModel::launchOptions(const std::vector<std::string>& arguments) {
    const auto given = value("--open-seconds", arguments);
    const double seconds = given ? number(*given).value_or(defaultOpenSeconds) : defaultOpenSeconds;
    LaunchOptions options;
    if (const auto bundle = value("--open", arguments)) options.open = OnConnect{*bundle, seconds};
    if (const auto bundle = value("--launch", arguments)) options.launch = OnConnect{*bundle, seconds};
    options.connect = value("--connect", arguments);
    return options;
}

std::string AppModel::computerName() {
    QDBusInterface hostnamed("org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.hostname1",
                             QDBusConnection::systemBus());
    if (hostnamed.isValid()) {
        const auto pretty = hostnamed.property("PrettyHostname").toString().trimmed();
        if (!pretty.isEmpty()) return pretty.toStdString();
    }
    const auto host = QSysInfo::machineHostName();
    if (!host.isEmpty()) return host.toStdString();
    return "Mac";
}

Uuid AppModel::storedDeviceID() {
    QSettings settings;
    const auto stored = settings.value(deviceIDKey).toString().toStdString();
    if (const auto parsed = Uuid::parse(stored)) return *parsed;
    const auto made = Uuid::random();
    auto text = made.text();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    settings.setValue(deviceIDKey, QString::fromStdString(text));
    return made;
}

namespace {

// The start's thread may end while the application ends (a quit while the keychain is still
// asked): its answer is posted under a lock that the application's end takes too.
std::mutex ending;
bool ended = false;

// The listener opened by listenEarly(), until the model's start takes it.
std::shared_ptr<SignalServer> listenedEarly;

std::shared_ptr<SignalServer> openListener(const std::string& name) {
    auto server = SignalServer::make();
    server->onStatus = [](const std::string& text) { EventLog::write("host", text); };
    server->open(name, HostController::defaultPort, true);
    return server;
}

}  // namespace

void AppModel::listenEarly() {
    if (!QSettings().value(shareThisMacKey, false).toBool()) return;
    listenedEarly = openListener(computerName());
    // A Duvo that quits before its model starts closes it while Qt still runs.
    qAddPostRoutine([] { listenedEarly.reset(); });
}

void AppModel::start(std::function<void()> started) {
    logLaunch();
    if (const auto folder = HomePaths::logFolder()) {
        using namespace std::chrono_literals;
        if (const int removed = FrameLog::removeOlderThan(*folder, 72h)) {
            EventLog::write("app", "removed " + std::to_string(removed) + " measurement files older than 3 days");
        }
    }
    // Either role's first window would otherwise wait seconds for GStreamer's first load.
    MediaTransport::prepare();
    // A Mac that shares listens and publishes its service by now, while the keychain and the
    // identity load: viewers hear of it about when it can answer, and what they send waits in
    // the kernel.
    early_ = std::exchange(listenedEarly, nullptr);
    if (!early_ && QSettings().value(shareThisMacKey, false).toBool()) early_ = openListener(name_);
    qAddPostRoutine([] {
        std::lock_guard guard(ending);
        ended = true;
    });
    const QPointer<AppModel> self(this);
    std::thread([self, started = std::move(started)]() mutable {
        OutputSwitch::giveBack("left over from the last run");
        auto store = Secrets::open(std::make_shared<KeychainStore>(keychainService), std::make_shared<FileStore>());
        // Here too: the store may be the keychain, asked over the bus, and a first run makes
        // the RSA key, a tenth of a second or more of arithmetic.
        std::optional<TLSIdentity> identity;
        std::string failure;
        try {
            identity = TLSIdentity::load(*store);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The first scan of the installed applications, here rather than on the main thread
        // when a viewer first asks; the main thread reads the list only once this has posted.
        HostApps::entries();
        std::lock_guard guard(ending);
        auto* application = QCoreApplication::instance();
        if (ended || !application) return;
        postTo(
            application,
            [self, store = std::move(store), identity = std::move(identity), failure = std::move(failure),
             started = std::move(started)] {
                if (!self) return;
                self->startWith(store, identity, failure);
                started();
            });
    }).detach();
}

void AppModel::startWith(const std::shared_ptr<SecretStore>& store, const std::optional<TLSIdentity>& identity,
                         const std::string& failure) {
    // Sharing serves from the listener opened at start; without an identity, or once sharing
    // is off, nothing may wait on it.
    const bool sharing = QSettings().value(shareThisMacKey, false).toBool();
    auto early = std::exchange(early_, nullptr);
    if (early) {
        early->onStatus = nullptr;
        if (!identity || !sharing) {
            early->stop();
            early.reset();
        }
    }
    if (!identity) {
        setProblem("Duvo couldn't load its identity: " + failure);
        EventLog::write("app", "loading the TLS identity failed: " + failure);
        return;
    }
    EventLog::write("net", std::string(identity->isNew ? "created" : "loaded") + " the TLS identity " +
                               identity->fingerprint.substr(0, 8));

    HostController::Options hostOptions;
    hostOptions.model = machineModel;
    // The test settings let any local program widen every viewer's rights: only on request.
    hostOptions.testSettings = present(testSettingsOption, arguments_);
    hostOptions.server = std::move(early);
    host_ = HostController::make(*identity, store, name_, hostOptions);
    ViewerController::Options viewerOptions;
    viewerOptions.model = machineModel;
    viewerOptions.arguments = arguments_;
    // The viewer leaves this Mac's own service out of what it finds, rather than connecting
    // to itself to learn so from the certificate (at every start, just as viewers come back).
    viewerOptions.ownService = [weak = std::weak_ptr<HostController>(host_)] {
        const auto host = weak.lock();
        return host ? host->publishedName() : std::nullopt;
    };
    viewer_ = ViewerController::make(store, name_, deviceID_, identity->fingerprint, viewerOptions);
    emit hostChanged();
    emit viewerChanged();

    if (sharing) host_->setSharing(true);
    host_->watchState();
    viewer_->discovery()->start();

    // The bundles to open or launch wait in the model until the viewer acts on a ready host.
    launch_ = launchOptions(arguments_);
    if (launch_.open) viewer_->setOpenOnConnect(ViewerController::OpenRequest{launch_.open->bundleID, launch_.open->seconds});
    if (launch_.launch)
        viewer_->setLaunchOnConnect(ViewerController::OpenRequest{launch_.launch->bundleID, launch_.launch->seconds});
    if (launch_.connect) viewer_->connect(*launch_.connect, ViewerController::Mode::reconnect);
}

void AppModel::shutdown() {
    if (host_) host_->shutdown();
    if (viewer_) viewer_->shutdown();
}

void AppModel::logLaunch() const {
    const auto info = BundleInfo::read(BundleInfo::mainBundle());
    const auto build = info ? info->text("CFBundleVersion") : std::nullopt;
    // X11 has no gate on reading the screen.
    const bool screen = true;
    EventLog::write("app", "launched build=" + build.value_or("?") + " stamp=0" + " screen=" +
                               (screen ? "granted" : "missing") + " accessibility=" +
                               (HostSession::accessibilityOn() ? "granted" : "missing"));
}

void AppModel::setProblem(std::optional<std::string> value) {
    if (value == problem_) return;
    problem_ = std::move(value);
    emit problemChanged();
}

QVariant AppModel::problemVariant() const {
    return problem_ ? QVariant(QString::fromStdString(*problem_)) : QVariant();
}

}  // namespace duvo
