#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace duvo::test {

// A session bus of the test's own (dbus-daemon), so that well-known names taken by the
// programs under test never meet those of another test running at the same time.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
    const QString& address() const { return address_; }

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
};

}  // namespace duvo::test
