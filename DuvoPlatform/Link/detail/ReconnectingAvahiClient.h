#pragma once

#include "DuvoKit/Core/CHandle.h"

#include <QTimer>

#include <avahi-client/client.h>

#include <chrono>
#include <functional>
#include <string>

namespace duvo {

// A client of avahi-daemon that outlasts the daemon. When the daemon goes away or restarts (a
// package upgrade, a crash) or the system bus drops the client, Avahi ends the client for good,
// and with it everything it browses, resolves or publishes. This one is then made anew, and
// waits for the daemon when it is not there yet, so its owner need only browse or publish
// again once it runs. Runs and calls back on the main thread, never after it is destroyed.
class ReconnectingAvahiClient {
public:
    // Each state of the client held. With AVAHI_CLIENT_FAILURE, what the owner made of that
    // client is dead: the owner forgets it (it is freed with the client, once Avahi is out of
    // the call) and waits for AVAHI_CLIENT_S_RUNNING of the next one.
    using StateHandler = std::function<void(AvahiClient*, AvahiClientState)>;
    // Why there is no working client; said once until a client runs again.
    using FailureHandler = std::function<void(const std::string& reason)>;

    ReconnectingAvahiClient(StateHandler onState, FailureHandler onFailure);

    ReconnectingAvahiClient(const ReconnectingAvahiClient&) = delete;
    ReconnectingAvahiClient& operator=(const ReconnectingAvahiClient&) = delete;

    // Makes the first client; its first states may be called back before this returns.
    void start();
    // The client held: null between one that failed and the next.
    AvahiClient* get() const { return client_.get(); }

private:
    static void changed(AvahiClient* client, AvahiClientState state, void* userdata);
    void make();
    void failed(const std::string& reason, bool wasRunning);

    StateHandler onState_;
    FailureHandler onFailure_;
    CHandle<AvahiClient, avahi_client_free> client_;
    // Frees the failed client and makes the next one; a member, so it dies with this.
    QTimer replace_;
    // How long to wait before the next try when a client could not be had at all (no system
    // bus, say): doubled each time, so a machine without one is not asked ever faster.
    std::chrono::milliseconds retry_;
    bool saidFailure_ = false;
    bool connected_ = false;
};

}  // namespace duvo
