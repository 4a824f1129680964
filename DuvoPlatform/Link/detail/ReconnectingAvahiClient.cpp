#include "DuvoPlatform/Link/detail/ReconnectingAvahiClient.h"

#include "DuvoPlatform/Link/detail/AvahiQtPoll.h"

#include <avahi-common/error.h>

#include <algorithm>
#include <utility>

namespace duvo {

namespace {

constexpr std::chrono::milliseconds firstRetry{1'000};
constexpr std::chrono::milliseconds longestRetry{30'000};

}  // namespace

ReconnectingAvahiClient::ReconnectingAvahiClient(StateHandler onState, FailureHandler onFailure)
    : onState_(std::move(onState)), onFailure_(std::move(onFailure)), retry_(firstRetry) {
    replace_.setSingleShot(true);
    // Never from inside the failed client's own callback: Avahi still uses it when that returns.
    QObject::connect(&replace_, &QTimer::timeout, &replace_, [this] {
        client_.reset();
        make();
    });
}

void ReconnectingAvahiClient::start() {
    if (!client_ && !replace_.isActive()) make();
}

void ReconnectingAvahiClient::make() {
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL, a daemon not running yet (Duvo started first, or the old one
    // gone and the new one not up) fails the client at once; with it, the client waits for it.
    AvahiClient* made = avahi_client_new(AvahiQtPoll::get(), AVAHI_CLIENT_NO_FAIL, &changed, this, &error);
    if (!made) {
        failed(avahi_strerror(error), false);
        return;
    }
    if (!client_) client_.reset(made);
}

void ReconnectingAvahiClient::changed(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<ReconnectingAvahiClient*>(userdata);
    // The first states come before avahi_client_new returns.
    if (!self->client_) self->client_.reset(client);
    if (state == AVAHI_CLIENT_FAILURE) {
        const bool wasConnected = std::exchange(self->connected_, false);
        const std::string reason = avahi_strerror(avahi_client_errno(client));
        self->onState_(client, state);
        self->failed(reason, wasConnected);
        return;
    }
    if (state != AVAHI_CLIENT_CONNECTING) {
        self->connected_ = true;
        self->saidFailure_ = false;
        self->retry_ = firstRetry;
    }
    self->onState_(client, state);
}

void ReconnectingAvahiClient::failed(const std::string& reason, bool wasConnected) {
    if (!std::exchange(saidFailure_, true)) onFailure_(reason);
    // A client that was connected is replaced at once: the new one waits for the daemon by
    // itself. One that never got that far is tried again later and later, so that a bus or a
    // daemon that keeps failing is not asked in a loop.
    if (wasConnected) {
        replace_.start(0);
    } else {
        replace_.start(retry_);
        retry_ = std::min(retry_ * 2, longestRetry);
    }
}

}  // namespace duvo
