/*
 * Holds what the Sharing pane shows and turns its presses into callbacks. Setters compare before
 * they store and signal only a real change; the paired and never-share lists are also rewritten as
 * rows for the views, before their signal goes out. Presses travel the other way, from the view
 * through Wiring::press to the callback set by the owner, and leave the shown switches alone: a
 * new state arrives through the setters. Status lines depend on the clock, read whenever the
 * paired rows are written.
 */
#include "App/Settings/SettingsModel.h"

#include "App/Shell/CommandLine.h"
#include "App/Shell/MacSymbol.h"
#include "App/Shell/Wiring.h"
#include "App/Viewer/AppIcons.h"
#include "DuvoKit/Core/Characters.h"

#include <QDateTime>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

namespace duvo {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Stores a value; true only when it differs from the one held, so that only a real change is told.
template <typename T>
bool store(T& member, T value) {
    // For the lists this compares every row and field, so a copy of the same state rebuilds
    // nothing in the views.
    if (member == value) return false;
    member = std::move(value);
    return true;
}

// "image://settingsicon/<id>": the model's icon lookup, in the size the view asks for.
class SettingsIconProvider : public QQuickImageProvider {
public:
    explicit SettingsIconProvider(SettingsModel& model) : QQuickImageProvider(QQuickImageProvider::Image), model_(&model) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        QImage image;
        // The engine may keep this provider longer than the model lives, hence the guarded
        // pointer. The id arrives as part of a URL, so it is percent-decoded before the lookup.
        if (model_ && model_->icon) image = model_->icon(QUrl::fromPercentEncoding(id.toUtf8()).toStdString());
        // A request that gives only one dimension counts as empty and leaves the icon at its own
        // size. With both given the icon fits inside them: 128 by 64 asked for as 32 by 32 becomes
        // 32 by 16.
        if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Qt Quick takes a null image for a failed load, so an application without an icon gets
        // one transparent pixel instead.
        if (image.isNull()) {
            image = QImage(QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        if (size) *size = image.size();
        return image;
    }

private:
    QPointer<SettingsModel> model_;
};

}  // namespace

// The icon lookup and the clock are plain function members, so they can be replaced after
// construction. Dividing the milliseconds as a double keeps the fraction of a second. The session
// note is settled here once, and is empty outside a Wayland session.
SettingsModel::SettingsModel(QObject* parent)
    : QObject(parent), icon([](const std::string& bundleID) { return viewer::AppIcons::icon(bundleID); }),
      now([] { return Date::fromUnix(double(QDateTime::currentMSecsSinceEpoch()) / 1000); }),
      sessionNote_(CommandLine::waylandSession(CommandLine::environment()) ? CommandLine::waylandWarning : "") {}

void SettingsModel::setShareThisMac(bool value) {
    if (store(shareThisMac_, value)) emit shareThisMacChanged();
}

void SettingsModel::setShareAvailable(bool value) {
    if (store(shareAvailable_, value)) emit shareAvailableChanged();
}

void SettingsModel::setScreenRecording(bool value) {
    if (store(screenRecording_, value)) emit screenRecordingChanged();
}

void SettingsModel::setAccessibility(bool value) {
    if (store(accessibility_, value)) emit accessibilityChanged();
}

void SettingsModel::setPort(std::int64_t value) {
    if (store(port_, value)) emit portChanged();
}

void SettingsModel::setPaired(std::vector<PairedMac> value) {
    // Equal rows stop here, so the status lines keep their text until some field of some row
    // differs. Past this point the rows are written before the signal, and a listener finds them
    // already new.
    if (!store(paired_, std::move(value))) return;
    showPaired();
    emit pairedChanged();
}

void SettingsModel::setNeverShare(std::vector<NeverShareApp> value) {
    if (!store(neverShare_, std::move(value))) return;
    showNeverShare();
    emit neverShareChanged();
}

void SettingsModel::setMicrophone(MicrophoneRow value) {
    if (store(microphone_, value)) emit microphoneChanged();
}

void SettingsModel::setMicrophoneProblem(std::optional<std::string> value) {
    if (store(microphoneProblem_, std::move(value))) emit microphoneProblemChanged();
}

void SettingsModel::setMicrophoneUnavailable(std::optional<std::string> why) {
    // Shares the signal of the driver row's state, so whatever listens for one is told of the
    // other.
    if (store(microphoneUnavailable_, std::move(why))) emit microphoneChanged();
}

void SettingsModel::setChoices(std::vector<NeverShareApp> value) {
    if (store(choices_, std::move(value))) emit choicesChanged();
}

void SettingsModel::setVisibleAs(const std::string& value) {
    // The name is part of the share status line too, so that line has to be announced with it; the
    // count of open windows does the same.
    if (!store(visibleAs_, value)) return;
    emit visibleAsChanged();
    emit shareStatusChanged();
}

void SettingsModel::setOpenNow(std::int64_t value) {
    if (!store(openNow_, value)) return;
    emit openNowChanged();
    emit shareStatusChanged();
}

// The caller edits the held list in place, so there is no old value to compare with. The rows are
// rewritten and the signal sent even when the change did nothing.
void SettingsModel::modifyPaired(const std::function<void(std::vector<PairedMac>&)>& change) {
    change(paired_);
    showPaired();
    emit pairedChanged();
}

void SettingsModel::modifyNeverShare(const std::function<void(std::vector<NeverShareApp>&)>& change) {
    change(neverShare_);
    showNeverShare();
    emit neverShareChanged();
}

std::string SettingsModel::shareStatus(const std::string& visibleAs, std::int64_t openNow) {
    // Only exactly one takes the singular: 0 gives "0 windows open now" and 1 gives "1 window open
    // now".
    const std::string open = openNow == 1 ? "1 window open now" : std::to_string(openNow) + " windows open now";
    return "Visible as \u201C" + visibleAs + "\u201D \u00B7 " + open;
}

void SettingsModel::installIcons(QQmlEngine& engine) {
    // One pane per engine: the newest model's lookup is the one its views draw with.
    engine.removeImageProvider(QStringLiteral("settingsicon"));
    // The engine takes ownership of the provider and deletes it, so it is created bare and not
    // kept here.
    engine.addImageProvider(QStringLiteral("settingsicon"), new SettingsIconProvider(*this));
}

void SettingsModel::showPaired() {
    // The status lines are taken as the rows are written: "last seen …" advances with the
    // next refresh, not on a timer.
    const Date at = now();
    // All rows are measured against the one time taken above, so two Macs last seen at the same
    // moment read the same.
    std::vector<ui::KeyedList::Row> rows;
    rows.reserve(paired_.size());
    for (const auto& mac : paired_) {
        // The id's text is both the row's key and the value the view hands back with a press,
        // where withMac parses it again. The two forms must keep matching.
        const QString id = text(mac.id.text());
        // These keys are the names the views read, so renaming one here breaks the view that uses
        // it. "viewingNow" also asks for a connection, in line with the status text, which ignores
        // the list of windows for a Mac that is not connected.
        rows.emplace_back(id, QVariantMap{
                                  {QStringLiteral("id"), id},
                                  {QStringLiteral("name"), text(Characters::shownName(mac.name))},
                                  {QStringLiteral("symbol"), text(MacSymbol::name(mac.model))},
                                  {QStringLiteral("status"), text(mac.status(at))},
                                  {QStringLiteral("viewingNow"), mac.connected && !mac.viewing.empty()},
                                  {QStringLiteral("control"), mac.control},
                                  {QStringLiteral("sound"), mac.sound},
                                  {QStringLiteral("clipboard"), mac.clipboard},
                              });
    }
    pairedRows_.assign(std::move(rows));
}

void SettingsModel::showNeverShare() {
    std::vector<ui::KeyedList::Row> rows;
    rows.reserve(neverShare_.size());
    for (const auto& app : neverShare_) {
        const QString id = text(app.bundleID);
        rows.emplace_back(id, QVariantMap{{QStringLiteral("bundleID"), id}, {QStringLiteral("name"), text(app.name)}});
    }
    neverShareRows_.assign(std::move(rows));
}

// Built anew on each call from the choices held, in the order they were given.
QVariantList SettingsModel::choiceRows() const {
    QVariantList rows;
    for (const auto& app : choices_) {
        rows.append(QVariantMap{{QStringLiteral("bundleID"), text(app.bundleID)}, {QStringLiteral("name"), text(app.name)}});
    }
    return rows;
}

QString SettingsModel::microphoneName() const {
    // There is no default case, so a compiler can warn when a new state lacks a name. The views
    // compare these strings, which have to change together with them.
    switch (microphone_) {
    case MicrophoneRow::notInstalled:
        return QStringLiteral("notInstalled");
    case MicrophoneRow::installed:
        return QStringLiteral("installed");
    case MicrophoneRow::outdated:
        return QStringLiteral("outdated");
    case MicrophoneRow::working:
        return QStringLiteral("working");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QVariant SettingsModel::microphoneProblemVariant() const {
    // An invalid QVariant reaches QML as undefined, which keeps "no problem" apart from a problem
    // with an empty text.
    return microphoneProblem_ ? QVariant(text(*microphoneProblem_)) : QVariant();
}

void SettingsModel::withMac(const QString& id, const std::function<void(const Uuid&)>& call) const {
    // Text that is no UUID is dropped without a call. The call runs before this returns, so the
    // callers' lambdas may capture their arguments by reference.
    if (const auto parsed = Uuid::parse(id.toStdString())) call(*parsed);
}

std::vector<std::string> SettingsModel::unwired() const {
    // Lists every callback that a press in this file can run, each with whether it is set. A new
    // callback has to be added here as well, or leaving it unset goes unreported.
    return Wiring::unset({{"onShare", bool(onShare)},
                          {"onControl", bool(onControl)},
                          {"onSound", bool(onSound)},
                          {"onClipboard", bool(onClipboard)},
                          {"onRevoke", bool(onRevoke)},
                          {"onAddApp", bool(onAddApp)},
                          {"onRemoveApp", bool(onRemoveApp)},
                          {"onInstallMicrophone", bool(onInstallMicrophone)},
                          {"onRemoveMicrophone", bool(onRemoveMicrophone)},
                          {"onOpenScreenRecording", bool(onOpenScreenRecording)},
                          {"onOpenAccessibility", bool(onOpenAccessibility)},
                          {"onChoose", bool(onChoose)}});
}

// The held value is not touched: the switch follows the host's answer, which comes back through
// setShareThisMac.
void SettingsModel::share(bool on) { Wiring::press("settings", onShare, "onShare", on); }
void SettingsModel::setControl(const QString& id, bool on) {
    withMac(id, [&](const Uuid& mac) { Wiring::press("settings", onControl, "onControl", mac, on); });
}
void SettingsModel::setSound(const QString& id, bool on) {
    withMac(id, [&](const Uuid& mac) { Wiring::press("settings", onSound, "onSound", mac, on); });
}
void SettingsModel::setClipboard(const QString& id, bool on) {
    withMac(id, [&](const Uuid& mac) { Wiring::press("settings", onClipboard, "onClipboard", mac, on); });
}
void SettingsModel::revoke(const QString& id) {
    withMac(id, [&](const Uuid& mac) { Wiring::press("settings", onRevoke, "onRevoke", mac); });
}
void SettingsModel::addApp() { Wiring::press("settings", onAddApp, "onAddApp"); }
void SettingsModel::removeApp(const QString& bundleID) {
    Wiring::press("settings", onRemoveApp, "onRemoveApp", bundleID.toStdString());
}
void SettingsModel::installMicrophone() { Wiring::press("settings", onInstallMicrophone, "onInstallMicrophone"); }
void SettingsModel::removeMicrophone() { Wiring::press("settings", onRemoveMicrophone, "onRemoveMicrophone"); }
void SettingsModel::openScreenRecording() { Wiring::press("settings", onOpenScreenRecording, "onOpenScreenRecording"); }
void SettingsModel::openAccessibility() { Wiring::press("settings", onOpenAccessibility, "onOpenAccessibility"); }

void SettingsModel::choose(const QString& bundleID) {
    // Cleared first, and also when nothing was picked, which an empty id stands for. If the old
    // choices stayed, asking again with the same applications installed would store an equal list,
    // send no signal and offer nothing.
    setChoices({});
    if (!bundleID.isEmpty()) Wiring::press("settings", onChoose, "onChoose", bundleID.toStdString());
}

}  // namespace duvo
