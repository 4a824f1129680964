#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// What the host's microphone panel asks: a viewer's request for this Mac's virtual
// microphone or speaker, and where the answer goes; or, after an install the person agreed to
// failed, why. Set by whoever holds the request.
class MicrophonePanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    struct Request {
        std::string viewer;
        bool speaker = false;
        // False where this copy of Duvo cannot install: the panel says why and offers no install.
        bool installable = true;
        friend bool operator==(const Request&, const Request&) = default;
    };

    explicit MicrophonePanelModel(QObject* parent = nullptr);

    void setRequest(std::optional<Request> request);
    const std::optional<Request>& request() const { return request_; }
    bool pending() const { return request_.has_value() || failure_.has_value(); }
    bool canInstall() const { return request_ && request_->installable && !failure_; }
    bool failed() const { return failure_.has_value(); }

    // Shows why the install failed until the person dismisses it; a new request replaces it.
    void setFailure(std::string why);
    static constexpr const char* failureQuestion = "Duvo Microphone and Duvo Speaker couldn\u2019t be installed";

    // The two lines of the question; without a request they name "A Mac" and the microphone.
    static std::string question(const std::optional<Request>& request);
    static std::string detail(const std::optional<Request>& request);
    QString question() const { return QString::fromStdString(failure_ ? failureQuestion : question(request_)); }
    QString detail() const { return QString::fromStdString(failure_ ? *failure_ : detail(request_)); }

    // The screenshot harness's sample request. A real request that is pending is left as it
    // is: showSample then returns false, and clearSample clears only the sample.
    bool showSample();
    void clearSample();

    // "Not Now" answers false, "Install" true; called on the main thread. Shown a failure,
    // either only dismisses it.
    Q_INVOKABLE void answer(bool install);
    std::function<void(bool install)> onAnswer;
    // The names of the actions above that are not set.
    std::vector<std::string> unwired() const {
        return onAnswer ? std::vector<std::string>{} : std::vector<std::string>{"onAnswer"};
    }

signals:
    void changed();

private:
    std::optional<Request> request_;
    std::optional<std::string> failure_;
    bool sample_ = false;
};

}  // namespace duvo
