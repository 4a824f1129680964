#include "DuvoPlatform/Link/Discovery.h"

#include "DuvoKit/Protocol/Service.h"
#include "DuvoPlatform/Link/detail/ReconnectingAvahiClient.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCollator>
#include <QLocale>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <net/if.h>

#include <algorithm>
#include <list>
#include <set>

namespace duvo {

namespace {

std::optional<std::string> modelOf(AvahiStringList* txt) {
    AvahiStringList* entry = avahi_string_list_find(txt, "model");
    if (!entry) return std::nullopt;
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(entry, &key, &value, &size) < 0) return std::nullopt;
    std::optional<std::string> model;
    if (value) model = std::string(value, size);
    avahi_free(key);
    avahi_free(value);
    return model;
}

std::string hostOf(const AvahiAddress& address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, &address);
    std::string host = text;
    // A link-local IPv6 address only means something with its interface.
    if (address.proto == AVAHI_PROTO_INET6 && host.starts_with("fe80:")) {
        char name[IF_NAMESIZE];
        if (if_indextoname(static_cast<unsigned>(interface), name)) host += "%" + std::string(name);
    }
    return host;
}

}  // namespace

// The Avahi side: one client, one service browser, and a resolver per service instance seen
// (one per interface and protocol), which keeps following its address and TXT record. The
// client is made anew whenever avahi-daemon goes away, and browsing begins again with it.
class Discovery::Browser {
public:
    explicit Browser(Discovery& owner)
        : owner_(owner),
          avahi_([this](AvahiClient* client, AvahiClientState state) { clientChanged(client, state); },
                 [this](const std::string& reason) { failed(reason); }) {
        avahi_.start();
    }

    ~Browser() {
        for (auto& result : results_) {
            if (result.resolver) avahi_service_resolver_free(result.resolver);
        }
        if (browser_) avahi_service_browser_free(browser_);
    }

private:
    struct Result {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
        AvahiServiceResolver* resolver = nullptr;
        std::optional<Nearby> nearby;  // once resolved
    };

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        if (state == AVAHI_CLIENT_S_RUNNING && !browser_) {
            browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 std::string(Service::bonjourType).c_str(), nullptr,
                                                 static_cast<AvahiLookupFlags>(0), &Browser::browsed, this);
            if (!browser_) failed(avahi_strerror(avahi_client_errno(client)));
        } else if (state == AVAHI_CLIENT_FAILURE) {
            // The browser and resolvers died with the client and go when it is freed. What was
            // listed cannot be followed any more: it leaves the list, and comes back as the
            // next client finds it.
            browser_ = nullptr;
            const bool listed =
                std::any_of(results_.begin(), results_.end(), [](const Result& r) { return r.nearby.has_value(); });
            results_.clear();
            if (listed) report();
        }
    }

    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Browser*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                auto& result = self->results_.emplace_back(Result{interface, protocol, name, type, domain});
                result.resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface,
                                                             protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                                             static_cast<AvahiLookupFlags>(0), &Browser::resolved, self);
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                const auto found = std::find_if(self->results_.begin(), self->results_.end(), [&](const Result& r) {
                    return r.interface == interface && r.protocol == protocol && r.name == name && r.type == type &&
                           r.domain == domain;
                });
                if (found == self->results_.end()) break;
                if (found->resolver) avahi_service_resolver_free(found->resolver);
                self->results_.erase(found);
                self->report();
                break;
            }
            case AVAHI_BROWSER_ALL_FOR_NOW:
                // The first complete picture is reported even when it is empty.
                if (!self->reportedOnce_) self->report();
                break;
            case AVAHI_BROWSER_FAILURE:
                self->failed(avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
                break;
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                break;
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                         uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Browser*>(userdata);
        const auto found = std::find_if(self->results_.begin(), self->results_.end(),
                                        [&](const Result& r) { return r.resolver == resolver; });
        if (found == self->results_.end()) return;
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // Not resolvable now: not offered. The resolver keeps trying while the service is seen.
            if (found->nearby) {
                found->nearby.reset();
                self->report();
            }
            return;
        }
        Nearby nearby{name, SignalConnection::Endpoint{hostOf(*address, interface), port}, modelOf(txt)};
        if (found->nearby == nearby) return;
        found->nearby = std::move(nearby);
        self->report();
    }

public:
    // A browser let go from inside one of its own callbacks reports nothing more and is freed
    // once Avahi is done with the call.
    static void retire(std::unique_ptr<Browser> browser) {
        if (!browser) return;
        browser->retired_ = true;
        QTimer::singleShot(0, [raw = browser.release()] { delete raw; });
    }

private:
    void report() {
        if (retired_) return;
        reportedOnce_ = true;
        std::vector<Nearby> list;
        std::set<std::string> taken;
        // One entry per name: the same Mac seen on several interfaces is listed once.
        for (const auto& result : results_) {
            if (!result.nearby || taken.contains(result.nearby->name)) continue;
            taken.insert(result.nearby->name);
            list.push_back(*result.nearby);
        }
        Discovery::sortByName(list);
        if (auto handler = owner_.onChange) handler(list);
    }

    void failed(const std::string& reason) {
        if (retired_) return;
        EventLog::write("net", "Bonjour browsing failed: " + reason);
    }

    Discovery& owner_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::list<Result> results_;
    bool reportedOnce_ = false;
    bool retired_ = false;
    // Last: it holds the client the browser and resolvers belong to, freed after them.
    ReconnectingAvahiClient avahi_;
};

std::shared_ptr<Discovery> Discovery::make() { return std::shared_ptr<Discovery>(new Discovery()); }

Discovery::Discovery() = default;

Discovery::~Discovery() {
    onChange = nullptr;
    Browser::retire(std::move(browser_));
}

void Discovery::start() {
    if (browser_) return;
    browser_ = std::make_unique<Browser>(*this);
}

void Discovery::stop() { Browser::retire(std::move(browser_)); }

std::function<bool(const std::string& a, const std::string& b)> Discovery::nameOrder() {
    // The C locale (no language chosen, as in services and tests) collates by code point only;
    // names are then compared by English rules, which still fold case and read numbers.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    auto collator = std::make_shared<QCollator>(locale);
    collator->setNumericMode(true);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    return [collator](const std::string& a, const std::string& b) {
        return collator->compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    };
}

void Discovery::sortByName(std::vector<Nearby>& list) {
    const auto before = nameOrder();
    std::stable_sort(list.begin(), list.end(), [&](const Nearby& a, const Nearby& b) { return before(a.name, b.name); });
}

}  // namespace duvo
