#include "DuvoPlatform/Support/DesktopSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace duvo {
namespace {

// Long enough for a busy bus, short enough that a hung service costs the 2-second state loop
// little.
constexpr int answerWait = 250;  // ms

// The first value of the answer; none for an error, a time-out or an empty answer.
std::optional<QVariant> ask(QDBusConnection bus, QDBusMessage call) {
    // A service that is not running is not started for the question: an answer from a
    // session service that nobody started says nothing about this session.
    call.setAutoStartService(false);
    const QDBusMessage answer = bus.call(call, QDBus::Block, answerWait);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    return answer.arguments().constFirst();
}

std::optional<QVariant> property(QDBusConnection bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name) {
    auto call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << interface << name;
    const auto value = ask(std::move(bus), std::move(call));
    if (!value) return std::nullopt;
    return value->value<QDBusVariant>().variant();
}

bool isTrue(const std::optional<QVariant>& value) {
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

}  // namespace

bool DesktopSession::accessibilityEnabled() {
    // The last clear answer: a bus that is busy or stopped for a moment changes nothing.
    static std::atomic<bool> last = false;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    call.setAutoStartService(false);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, answerWait);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        const auto arguments = answer.arguments();
        last = !arguments.isEmpty() && isTrue(arguments.constFirst().value<QDBusVariant>().variant());
    } else if (answer.errorName() != QStringLiteral("org.freedesktop.DBus.Error.NoReply") &&
               answer.errorName() != QStringLiteral("org.freedesktop.DBus.Error.Timeout")) {
        // No registry on the bus, or one that refuses the question: off.
        last = false;
    }
    return last;
}

void DesktopSession::enableAccessibility(std::function<void(std::string failure)> done) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    // Asked from a button: a bus that answers slowly, or never, must not hold the window still.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* answer) {
                         answer->deleteLater();
                         if (done) done(answer->isError() ? answer->error().message().toStdString() : std::string());
                     });
}

bool DesktopSession::screenLocked() {
    const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
    const auto active = ask(QDBusConnection::sessionBus(),
                            QDBusMessage::createMethodCall(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                           screenSaver, QStringLiteral("GetActive")));
    if (active) return active->typeId() == QMetaType::Bool && active->toBool();
    // "auto" is logind's name for the caller's own session (or the user's display session).
    return isTrue(property(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"),
                           QStringLiteral("/org/freedesktop/login1/session/auto"),
                           QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint")));
}

std::optional<std::string> DesktopSession::localHostName() {
    const auto name = ask(QDBusConnection::systemBus(),
                          QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
                                                         QStringLiteral("org.freedesktop.Avahi.Server"),
                                                         QStringLiteral("GetHostName")));
    if (!name || name->typeId() != QMetaType::QString || name->toString().isEmpty()) return std::nullopt;
    return name->toString().toStdString() + ".local";
}

bool DesktopSession::listensForVNC(const std::string& table) {
    // Each row: "sl local_address rem_address st ...", addresses as hex "address:port", the
    // address in the kernel's word order, the state 0A for a listening socket.
    constexpr std::string_view listening = "0A";
    constexpr std::string_view port = ":170C";  // 5900
    std::istringstream rows(table);
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != listening) continue;
        if (local.size() <= port.size() || !local.ends_with(port)) continue;
        const auto address = local.substr(0, local.size() - port.size());
        // 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 reach no other machine.
        const bool v4Loopback = address.size() == 8 && address.ends_with("7F");
        const bool v6Loopback = address == "00000000000000000000000001000000" ||
                                (address.size() == 32 && address.starts_with("0000000000000000FFFF0000") &&
                                 address.ends_with("7F"));
        if (!v4Loopback && !v6Loopback) return true;
    }
    return false;
}

bool DesktopSession::servesVNC() {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        if (listensForVNC(text.str())) return true;
    }
    return false;
}

bool DesktopSession::userManagerRuns() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", ignored);
}

}  // namespace duvo
