#include "DuvoPlatform/Link/SignalServer.h"

#include "DuvoKit/Core/Utf8.h"
#include "DuvoKit/Protocol/Service.h"
#include "DuvoPlatform/Link/detail/HandshakeThread.h"
#include "DuvoPlatform/Link/detail/ReconnectingAvahiClient.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace duvo {

// Hands each new TCP connection to the server before any TLS is spoken, so the cap can turn
// one away without a handshake and the connection's own readiness limit covers the handshake.
// It takes at most a batch of connections per turn of the event loop: a stranger connecting
// thousands of times a second would otherwise keep the main thread accepting (a server socket
// that never drains), and every session and the paired viewer's own connection would wait.
// The kernel's queue is as long as the system allows, so a paired viewer's connection waits
// there rather than being dropped while the batches are taken.
class SignalServer::Listener {
public:
    std::function<void(qintptr)> onDescriptor;
    std::function<void(const std::string&)> onStatus;

    ~Listener() { close(); }

    // Listens on every address, IPv6 and IPv4 alike; false with errorString() set when not.
    bool listen(std::uint16_t port) {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return failed("socket");
        const int no = 0, yes = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A connection that has sent nothing stays with the kernel for a while rather than
        // take a place: a viewer's TLS hello leaves with its connection.
        const int deferSeconds = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            failed(port == 0 ? "listen" : "port " + std::to_string(port));
            ::close(fd);
            return false;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        fd_ = fd;
        port_ = ntohs(address.sin6_port);
        // Nothing is taken before `begin`: until then the kernel holds what comes.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        notifier_->setEnabled(false);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { acceptBatch(); });
        return true;
    }

    // Takes the connections that wait and those that come.
    void begin() {
        if (notifier_) notifier_->setEnabled(true);
    }

    void close() {
        // Closed from inside its own batch too: the notifier goes once its signal has returned.
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_->deleteLater();
            notifier_ = nullptr;
        }
        resume_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::uint16_t serverPort() const { return port_; }
    const std::string& errorString() const { return error_; }

private:
    static constexpr int batch = 32;
    // Out of descriptors, the queue stays readable: accepting waits this long before trying again.
    static constexpr int descriptorsPauseMilliseconds = 100;

    void acceptBatch() {
        for (int taken = 0; taken < batch && fd_ >= 0; ++taken) {
            const int descriptor = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause();
                return;
            }
            short_ = false;
            if (onDescriptor) {
                onDescriptor(descriptor);
            } else {
                ::close(descriptor);
            }
        }
    }

    void pause() {
        // Told once per shortage, not at each try: a flood could otherwise fill the log.
        if (!short_ && onStatus) onStatus(std::string("accepting waits: ") + std::strerror(errno));
        short_ = true;
        notifier_->setEnabled(false);
        resume_ = std::make_unique<QTimer>();
        resume_->setSingleShot(true);
        QObject::connect(resume_.get(), &QTimer::timeout, [this] {
            if (notifier_) notifier_->setEnabled(true);
        });
        resume_->start(descriptorsPauseMilliseconds);
    }

    bool failed(const std::string& what) {
        error_ = what + ": " + std::strerror(errno);
        return false;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool short_ = false;
    std::string error_;
    QSocketNotifier* notifier_ = nullptr;
    std::unique_ptr<QTimer> resume_;
};

// One published service: name, port and, once known, the TXT key "model". Avahi may find the
// name taken on the network; the service then moves to Avahi's alternative name, as Bonjour
// renames a service on a conflict, and the new name is reported. When avahi-daemon goes away
// the service goes with it; it is published again, as it was, once the daemon is back.
class SignalServer::Advertiser {
public:
    Advertiser(std::string name, std::uint16_t port, std::function<void(const std::string&)> report,
               std::function<void(const std::string&)> renamed)
        : name_(std::move(name)),
          port_(port),
          report_(std::move(report)),
          renamed_(std::move(renamed)),
          avahi_([this](AvahiClient*, AvahiClientState state) { clientChanged(state); },
                 [this](const std::string& reason) { report_("advertising failed: " + reason); }) {
        avahi_.start();
    }

    // Let go from inside one of its own callbacks (a status handler that stops the server), it
    // reports nothing more and is freed once Avahi is done with the call.
    static void retire(std::unique_ptr<Advertiser> advertiser) {
        if (!advertiser) return;
        advertiser->report_ = [](const std::string&) {};
        advertiser->renamed_ = [](const std::string&) {};
        QTimer::singleShot(0, [raw = advertiser.release()] { delete raw; });
    }

    ~Advertiser() {
        if (group_) avahi_entry_group_free(group_);
    }

    void setModel(const std::string& model) {
        model_ = model;
        if (!group_ || avahi_entry_group_is_empty(group_)) return;
        const std::string pair = "model=" + model;
        AvahiStringList* txt = avahi_string_list_new(pair.c_str(), nullptr);
        const int result = avahi_entry_group_update_service_txt_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
            std::string(Service::bonjourType).c_str(), nullptr, txt);
        avahi_string_list_free(txt);
        if (result < 0) report_("advertising failed: " + std::string(avahi_strerror(result)));
    }

private:
    void clientChanged(AvahiClientState state) {
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                publish();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being settled again; publish once it is.
                if (group_) avahi_entry_group_reset(group_);
                break;
            case AVAHI_CLIENT_FAILURE:
                // The entry group died with the client and goes when it is freed; the next
                // client publishes a new one.
                group_ = nullptr;
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Advertiser*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->moveToAlternativeName();
            avahi_entry_group_reset(group);
            self->publish();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->report_("advertising failed: " +
                          std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        }
    }

    void publish() {
        if (!group_) {
            group_ = avahi_entry_group_new(avahi_.get(), &Advertiser::groupChanged, this);
            if (!group_) {
                report_("advertising failed: " + std::string(avahi_strerror(avahi_client_errno(avahi_.get()))));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group_)) return;
        AvahiStringList* txt = model_ ? avahi_string_list_new(("model=" + *model_).c_str(), nullptr) : nullptr;
        int result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          static_cast<AvahiPublishFlags>(0), name_.c_str(),
                                                          std::string(Service::bonjourType).c_str(), nullptr,
                                                          nullptr, port_, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            moveToAlternativeName();
            publish();
            return;
        }
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0) report_("advertising failed: " + std::string(avahi_strerror(result)));
    }

    // "Studio" becomes "Studio #2", then "Studio #3", and so on.
    void moveToAlternativeName() {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        name_ = alternative;
        avahi_free(alternative);
        renamed_(name_);
    }

    std::string name_;
    std::uint16_t port_;
    std::optional<std::string> model_;
    std::function<void(const std::string&)> report_;
    std::function<void(const std::string&)> renamed_;
    AvahiEntryGroup* group_ = nullptr;
    // Last: it holds the client the entry group belongs to, freed after it.
    ReconnectingAvahiClient avahi_;
};

// One live connection's place under the cap. It is given back once: when the connection ends,
// or when its owner drops it without closing it (the connection's callbacks go with it).
struct SignalServer::Slot {
    std::weak_ptr<SignalServer> server;
    std::uint64_t id = 0;
    bool givenBack = false;

    void giveBack() {
        if (givenBack) return;
        givenBack = true;
        if (auto owner = server.lock()) {
            owner->slots_.release(id);
            owner->live_.erase(id);
        }
    }
    ~Slot() { giveBack(); }
};

namespace {

// "address:port" without its port: strangers' places are counted per address.
std::string addressOf(const std::string& remote) {
    const auto colon = remote.rfind(':');
    return colon == std::string::npos ? remote : remote.substr(0, colon);
}

enum class FirstWords { some, none, ended };

// Whether the other end had sent its first TLS record whole by the time its connection was
// taken in. A client's hello leaves whole with the connection; a stranger that sends a byte or a
// header and then waits has said nothing a viewer would, and is treated as silent.
FirstWords firstWords(qintptr descriptor) {
    const int socket = static_cast<int>(descriptor);
    // One that has already shut its sending side has said all it will: a viewer never does
    // so before its handshake. Strangers that send a byte and leave at once, faster than they
    // can be taken in, would otherwise each be taken through TLS long after they left.
    pollfd probe{socket, POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return FirstWords::ended;
    }
    constexpr std::size_t headerBytes = 5;
    constexpr unsigned char handshakeRecord = 22;
    unsigned char header[headerBytes] = {};
    const auto got = ::recv(socket, header, headerBytes, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return FirstWords::ended;
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? FirstWords::none : FirstWords::ended;
    }
    int waiting = 0;
    if (static_cast<std::size_t>(got) < headerBytes || header[0] != handshakeRecord ||
        ::ioctl(socket, FIONREAD, &waiting) != 0) {
        return FirstWords::none;
    }
    const std::size_t record = headerBytes + ((std::size_t{header[3]} << 8) | header[4]);
    return static_cast<std::size_t>(waiting) >= record ? FirstWords::some : FirstWords::none;
}

// Avahi service names are at most 63 bytes of UTF-8; a longer name is cut at a character edge.
std::string serviceName(const std::string& name) { return std::string(Utf8::prefix(name, 63)); }

}  // namespace

std::shared_ptr<SignalServer> SignalServer::make() { return std::shared_ptr<SignalServer>(new SignalServer()); }

SignalServer::~SignalServer() {
    onConnection = nullptr;
    onStatus = nullptr;
    stop();
}

bool SignalServer::isRunning() const { return listener_ != nullptr; }

void SignalServer::start(const TLSIdentity& identity, const std::string& name, std::uint16_t port, bool advertise) {
    if (serving_) return;
    if (identity.identity.key.isNull() || identity.identity.certificate.isNull()) {
        // What waits for it would wait for nothing.
        stop();
        throw std::runtime_error("the TLS identity cannot be presented by the listener");
    }
    if (listener_ && opened_ != Opened{name, port, advertise}) stop();
    if (!listener_) open(name, port, advertise);
    if (!listener_) return;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setLocalCertificate(identity.identity.certificate);
    tls.setPrivateKey(identity.identity.key);
    // Viewers present no certificate: who may do what is settled by the handshake afterwards.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    const std::weak_ptr<SignalServer> weak = weak_from_this();
    listener_->onDescriptor = [weak, tls](qintptr descriptor) {
        auto self = weak.lock();
        const std::uint64_t id = self ? ++self->lastConnection_ : 0;
        // One already closed (a stranger that connects and leaves at once) takes no place.
        const auto words = firstWords(descriptor);
        const auto admission = self && words != FirstWords::ended
                                   ? self->slots_.admit(id, addressOf(HandshakeThread::peerOf(descriptor)),
                                                        monotonicSeconds(), words == FirstWords::some)
                                   : ConnectionSlots::Admission{};
        if (!admission.admitted) {
            // Turned away before any TLS is spoken.
            ::close(static_cast<int>(descriptor));
            return;
        }
        if (admission.evicted) {
            const auto dropped = self->live_.find(*admission.evicted);
            if (dropped != self->live_.end()) {
                const auto held = dropped->second.lock();
                self->live_.erase(dropped);
                if (held) held->close(evictedReason);
            }
        }
        if (!self->handshakes_) self->handshakes_ = HandshakeThread::make();
        auto connection = SignalConnection::make(self->handshakes_->begin(descriptor, tls));
        self->live_[id] = connection;
        auto slot = std::make_shared<Slot>();
        slot->server = weak;
        slot->id = id;
        connection->onEnded = [slot] { slot->giveBack(); };
        if (auto handler = self->onConnection) handler(std::move(connection));
    };

    serving_ = true;
    listener_->begin();
}

void SignalServer::open(const std::string& name, std::uint16_t port, bool advertise) {
    if (listener_) return;
    auto listener = std::make_unique<Listener>();
    const std::weak_ptr<SignalServer> weak = weak_from_this();
    listener->onStatus = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->status(text);
    };
    if (!listener->listen(port)) {
        // Taken ports and the like: reported, and the server stays idle.
        status("listener failed: " + listener->errorString());
        port_ = 0;
        return;
    }
    port_ = listener->serverPort();
    listener_ = std::move(listener);
    opened_ = Opened{name, port, advertise};

    if (advertise) {
        advertisedName_ = serviceName(name);
        advertiser_ = std::make_unique<Advertiser>(
            *advertisedName_, port_,
            [weak](const std::string& text) {
                if (auto self = weak.lock()) self->status(text);
            },
            [weak](const std::string& renamed) {
                if (auto self = weak.lock()) self->advertisedName_ = renamed;
            });
    } else {
        advertisedName_.reset();
    }
    status("listening on port " + std::to_string(port_) + " as " + name);
}

void SignalServer::stop() {
    serving_ = false;
    opened_.reset();
    Advertiser::retire(std::move(advertiser_));
    if (listener_) {
        // It may be stopped from inside its own batch (a handler that stops the server).
        listener_->onDescriptor = nullptr;
        listener_->close();
        QTimer::singleShot(0, [held = std::shared_ptr<Listener>(std::move(listener_))] {});
    }
    port_ = 0;
}

void SignalServer::authenticated(const SignalConnection& connection) {
    for (const auto& [id, held] : live_) {
        if (held.lock().get() == &connection) slots_.prove(id);
    }
}

void SignalServer::advertise(const std::string& model) {
    if (!listener_ || !advertisedName_ || !advertiser_) return;
    advertiser_->setModel(model);
}

void SignalServer::status(const std::string& text) {
    if (auto handler = onStatus) handler(text);
}

}  // namespace duvo
