/*
 * Turns the host's pairing state into the texts of a panel and carries the answer back. follow()
 * copies the host's request and last paired name into the model at once and again on each of its
 * signals; the setters emit changed() only when a value differs. decline() and confirm() go to the
 * host through the two callbacks, which follow() fills in. A sample request takes the same path
 * into the panel, but `sample_` keeps its answers from reaching the callbacks.
 */
#include "App/Shell/PairingPanelModel.h"

#include "App/Host/HostController.h"
#include "App/Shell/MacSymbol.h"
#include "DuvoKit/Core/Characters.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QHostAddress>
#include <QTimer>

#include <algorithm>

namespace duvo {

PairingPanelModel::PairingPanelModel(QObject* parent) : QObject(parent) {}

void PairingPanelModel::setRequest(std::optional<Request> request) {
    // Lowered before the comparison, so that a real request equal to the sample still takes over
    // as a real one.
    sample_ = false;
    if (request == request_) return;
    request_ = std::move(request);
    emit changed();
}

void PairingPanelModel::setJustPaired(std::optional<std::string> name) {
    if (name == justPaired_) return;
    justPaired_ = std::move(name);
    emit changed();
}

void PairingPanelModel::follow(const std::shared_ptr<HostController>& host) {
    // The callbacks below outlive this call, so they hold the host weakly: once it is gone they do
    // nothing, and they never keep it alive.
    std::weak_ptr<HostController> weak = host;
    auto takeRequest = [this, weak] {
        auto held = weak.lock();
        if (!held) return;
        const auto& request = held->request();
        if (!request) {
            setRequest(std::nullopt);
            return;
        }
        std::vector<std::string> paired;
        // The names are gathered at each change of the request, so the same-name mark reflects the
        // viewers paired at that moment.
        for (const auto& viewer : held->viewers()) paired.push_back(viewer.name);
        setRequest(Request{request->viewer, request->model, request->address, request->code,
                           namedLike(request->viewer, paired)});
    };
    auto takePaired = [this, weak] {
        if (auto held = weak.lock()) setJustPaired(held->justPaired());
    };
    connect(host.get(), &HostController::requestChanged, this, takeRequest);
    connect(host.get(), &HostController::justPairedChanged, this, takePaired);
    // The signals tell only of later changes; what the host already holds is taken here.
    takeRequest();
    takePaired();
    onDecline = [weak] {
        if (auto held = weak.lock()) held->decline();
    };
    onConfirm = [weak](const std::string& code, bool control, bool sound, bool clipboard) {
        auto held = weak.lock();
        if (!held) return;
        // The model's confirm() compared the code with the request shown; this compares it with
        // the one the host holds now, which may already be another.
        if (!held->request() || held->request()->code != code) {
            EventLog::write("host", "pairing: a confirmation of a code no longer asked for ignored");
            return;
        }
        held->confirm(control, sound, clipboard);
    };
}

QString PairingPanelModel::viewer() const {
    if (!request_) return {};
    // The name the viewer announced, as it can be seen; one that gave none, or none that
    // shows, is named by where it is.
    const std::string shown = Characters::shownName(request_->viewer);
    if (shown != Characters::shownName({}) || request_->address.empty()) return QString::fromStdString(shown);
    const auto where = readableAddress(request_->address);
    return QString::fromStdString(where == linkLocal ? "A Mac " + where : "A Mac at " + where);
}

QString PairingPanelModel::sameName() const {
    return request_ && request_->namedLikeAPairedViewer ? QString::fromUtf8(sameNameWarning) : QString();
}

bool PairingPanelModel::namedLike(const std::string& name, const std::vector<std::string>& paired) {
    // As shown, then with compatibility forms (full-width letters, ligatures, …) and letter
    // case set aside.
    const auto readAs = [](const std::string& text) {
        return QString::fromStdString(Characters::shownName(text)).normalized(QString::NormalizationForm_KC).toCaseFolded();
    };
    const QString read = readAs(name);
    return std::any_of(paired.begin(), paired.end(), [&](const std::string& other) { return readAs(other) == read; });
}

QString PairingPanelModel::details() const {
    return request_ ? QString::fromStdString(details(request_->model, request_->address)) : QString();
}

QString PairingPanelModel::symbol() const {
    return QString::fromStdString(MacSymbol::name(request_ ? request_->model : std::nullopt));
}

QString PairingPanelModel::code() const { return request_ ? QString::fromStdString(request_->code) : QString(); }

QString PairingPanelModel::justPaired() const {
    return justPaired_ ? QString::fromStdString(Characters::shownName(*justPaired_)) : QString();
}

std::string PairingPanelModel::readableAddress(const std::string& address) {
    const auto readable = [](const QString& text) -> std::optional<std::string> {
        QHostAddress parsed;
        if (!parsed.setAddress(text)) return std::nullopt;
        // An IPv6 link-local address names no machine a person knows: it only says where.
        if (parsed.protocol() == QAbstractSocket::IPv6Protocol && parsed.isLinkLocal()) return linkLocal;
        bool mapped = false;
        const quint32 ipv4 = parsed.toIPv4Address(&mapped);
        return (mapped ? QHostAddress(ipv4) : parsed).toString().toStdString();
    };
    const QString text = QString::fromStdString(address);
    // The whole text is tried first because a bare IPv6 address has colons of its own:
    // "2001:db8::1:2" would otherwise lose its last group as a port.
    if (const auto whole = readable(text)) return *whole;
    // "address:port" and "[address]:port".
    const auto colon = text.lastIndexOf(u':');
    // "[2001:db8::1]:5000" splits at the last colon, drops the brackets and gives "2001:db8::1". A
    // colon at the very start leaves no host, and a port above 65535 is no number here, so such
    // texts are returned unchanged.
    if (colon > 0) {
        QString host = text.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
        bool number = false;
        text.mid(colon + 1).toUShort(&number);
        if (number) {
            if (const auto shown = readable(host)) return *shown;
        }
    }
    return address;
}

std::string PairingPanelModel::details(const std::optional<std::string>& model, const std::string& address) {
    const auto shown = readableAddress(address);
    return model ? Characters::isolatedLine(*model) + " \u00B7 " + shown : shown;
}

PairingPanelModel::Request PairingPanelModel::sample() {
    // An address of a documentation network: it names no machine.
    return {"Sample Mac", std::string("MacBook Air"), "192.0.2.1", "605172"};
}

bool PairingPanelModel::showSample() {
    if (request_ && !sample_) return false;
    setRequest(sample());
    // Set after setRequest, which lowers it; the other way round the sample would count as real
    // and its answer would go to the callbacks.
    sample_ = true;
    return true;
}

void PairingPanelModel::decline() {
    if (sample_) {
        // This lowers `sample_` too.
        setRequest(std::nullopt);
        return;
    }
    if (onDecline) onDecline();
}

std::vector<std::string> PairingPanelModel::unwired() const {
    std::vector<std::string> missing;
    if (!onDecline) missing.emplace_back("onDecline");
    if (!onConfirm) missing.emplace_back("onConfirm");
    return missing;
}

void PairingPanelModel::confirm(const QString& code, bool control, bool sound, bool clipboard) {
    // Covers a request that has gone as well as one replaced between the click and this call.
    if (!request_ || QString::fromStdString(request_->code) != code) {
        EventLog::write("host", "pairing: a confirmation of a code no longer shown ignored");
        return;
    }
    if (sample_) {
        // A copy, since the next line destroys the request that holds the name.
        const std::string name = request_->viewer;
        setRequest(std::nullopt);
        setJustPaired(name);
        EventLog::write("host", "sample pairing confirmed (nothing paired)");
        QTimer::singleShot(sampleConfirmation, this, [this, name] {
            // If another name was set in the meantime, it stays. With `this` as the timer's
            // context, nothing runs once the model is destroyed.
            if (justPaired_ == name) setJustPaired(std::nullopt);
        });
        return;
    }
    // The request is not cleared here; it goes when setRequest is next called without one, as
    // follow() does when the host's request ends.
    if (onConfirm) onConfirm(code.toStdString(), control, sound, clipboard);
}

}  // namespace duvo
