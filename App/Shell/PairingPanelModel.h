#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

class HostController;

// What the host's pairing panel shows: the pending pairing request, else the name of the
// viewer just paired, else nothing; and where the person's answer goes. It follows a host
// controller (follow) or is set directly.
class PairingPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString viewer READ viewer NOTIFY changed)
    Q_PROPERTY(QString details READ details NOTIFY changed)
    Q_PROPERTY(QString sameName READ sameName NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(QString justPaired READ justPaired NOTIFY changed)

public:
    struct Request {
        std::string viewer;
        std::optional<std::string> model;
        std::string address;
        std::string code;
        // A paired viewer goes by the same name, as a person reads it.
        bool namedLikeAPairedViewer = false;
        friend bool operator==(const Request&, const Request&) = default;
    };

    explicit PairingPanelModel(QObject* parent = nullptr);

    void setRequest(std::optional<Request> request);
    void setJustPaired(std::optional<std::string> name);
    const std::optional<Request>& request() const { return request_; }
    const std::optional<std::string>& justPairedName() const { return justPaired_; }

    // Takes the host's request and paired name now and after each change, and answers
    // through it. The model holds the host weakly.
    void follow(const std::shared_ptr<HostController>& host);

    bool pending() const { return request_.has_value(); }
    // The viewer's announced name; where it announced none, "A Mac at " and its readable
    // address, or "A Mac on this network".
    QString viewer() const;
    QString details() const;
    // A warning when a paired viewer goes by the same name; empty otherwise.
    QString sameName() const;
    QString symbol() const;
    QString code() const;
    bool paired() const { return justPaired_.has_value(); }
    QString justPaired() const;

    static constexpr const char* sameNameWarning =
        "A Mac already paired with this one has the same name. Allow only if it is a new Mac of yours.";
    // Whether `name` reads as one of `paired`: alike as shown (what draws nothing dropped,
    // spaces collapsed, a name with nothing to show as the neutral name), compatibility forms
    // and letter case aside.
    static bool namedLike(const std::string& name, const std::vector<std::string>& paired);

    // The request's second title line: the model and the address, or the address alone.
    static std::string details(const std::optional<std::string>& model, const std::string& address);
    // An address as a person reads it: an IPv4 address carried in IPv6 as plain IPv4, and
    // without a port; an IPv6 link-local one as "on this network"; text that is no address
    // stays as it is.
    static std::string readableAddress(const std::string& address);
    // What readableAddress gives for a link-local address.
    static constexpr const char* linkLocal = "on this network";

    // The sample request of "--pairing-preview". A real request that is pending is left as
    // it is (false). Answering the sample pairs nothing: declining takes it away, confirming
    // shows the sample Mac as paired for a moment and logs "sample pairing confirmed (nothing
    // paired)". A real request that arrives replaces the sample.
    bool showSample();
    static Request sample();
    bool showingSample() const { return sample_; }
    // How long the sample's confirmation shows; tests shorten it.
    std::chrono::milliseconds sampleConfirmation{2000};

    // The person's answers; "Don’t Allow" and "Codes Match" call them on the main thread.
    Q_INVOKABLE void decline();
    // Confirms only the request whose code the person saw: one that replaced it meanwhile
    // is not confirmed by a click meant for another.
    Q_INVOKABLE void confirm(const QString& code, bool control, bool sound, bool clipboard);

    std::function<void()> onDecline;
    std::function<void(const std::string& code, bool control, bool sound, bool clipboard)> onConfirm;
    // The names of the actions above that are not set.
    std::vector<std::string> unwired() const;

signals:
    void changed();

private:
    std::optional<Request> request_;
    std::optional<std::string> justPaired_;
    bool sample_ = false;
};

}  // namespace duvo
