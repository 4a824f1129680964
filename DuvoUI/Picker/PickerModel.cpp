/*
 * Holds the picker's state and turns it into what the views read: plain variants for properties
 * and keyed lists for rows. A setter compares first, stores, rebuilds the lists that depend on the
 * value and only then emits, so a handler finds finished state. `macs_` and `macsVariant_` run in
 * parallel by index and are replaced together. The search lists are derived from the shown Macs,
 * which are derived from the choice, so a change flows down in that order. Actions go the other
 * way, from a view through `run` to a callback of the shell.
 */
#include "DuvoUI/Picker/PickerModel.h"

#include "DuvoUI/Picker/SearchText.h"
#include "DuvoKit/SelfCheck/Figures.h"
#include "DuvoUI/Picker/detail/DesktopIcons.h"

#include <QQmlEngine>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace duvo::ui {
namespace {

// These names are the stored format: renaming one loses the value users have saved under it.
constexpr const char* pickerMacKey = "DuvoPickerMac";
constexpr const char* lastUsedMacKey = "DuvoLastUsedMac";
constexpr const char* pickerListKey = "DuvoPickerList";

// The process's preferences for the picker: present until a model is made without
// remembering, then gone for good.
bool& storeCleared() {
    static bool cleared = false;
    return cleared;
}

// No text becomes an invalid variant, which the views see as undefined and which tells `remember`
// to delete the key.
QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

QVariant optionalNumber(const std::optional<double>& value) {
    // A figure that is not finite is left out rather than shown as a number.
    return value && std::isfinite(*value) ? QVariant(*value) : QVariant();
}

QString stateName(PickerMac::State state) {
    // The switch has no default, so a compiler can warn about a new state that is not handled. The
    // return after it serves only values outside the enumeration.
    switch (state) {
        case PickerMac::State::online: return QStringLiteral("online");
        case PickerMac::State::connecting: return QStringLiteral("connecting");
        case PickerMac::State::offline: return QStringLiteral("offline");
    }
    return QStringLiteral("offline");
}

// Stores a different value and tells whether it did; the setters emit only on true, which keeps
// bindings that write back from looping.
template <class Value>
bool assign(Value& stored, Value value) {
    if (stored == value) return false;
    stored = std::move(value);
    return true;
}

bool assignText(std::optional<QString>& stored, const std::optional<QString>& value) {
    // Compared before the value is stored. No text and empty text count as different, so going
    // from one to the other is reported as a change.
    const bool same = stored.has_value() == value.has_value() && (!stored || *stored == *value);
    stored = value;
    return !same;
}

// What a result row shows of its Mac, without its windows and applications: a search over
// hundreds of windows would copy every list once per result.
QVariantMap header(const PickerMac& mac) {
    // `accent` is passed on as stored while `colourIndex` is wrapped: an accent of -1 stays -1 but
    // has colour index 7.
    return {{"id", mac.id},
            {"name", mac.name},
            {"accent", mac.accent},
            {"colourIndex", paletteIndex(mac.accent)},
            {"initial", mac.initial()},
            {"state", stateName(mac.state)},
            {"locked", mac.locked}};
}

}  // namespace

PickerModel::PickerModel(bool remembering, QObject* parent) : QObject(parent) {
    if (!remembering) storeCleared() = true;
    // Checked after the flag is set, so a model that does not remember starts from the member
    // defaults, as does each one made after it.
    if (storeCleared()) return;
    const QSettings settings;
    const QString picked = settings.value(pickerMacKey).toString();
    // A missing key and an empty text both mean no choice. No Macs are known at this point, so the
    // restored id matches nothing yet; it is kept and starts to filter once `setMacs` delivers
    // that Mac.
    setSelectedMac(picked.isEmpty() ? std::nullopt : std::optional<QString>(picked));
    const QString lastUsed = settings.value(lastUsedMacKey).toString();
    setLastUsedMac(lastUsed.isEmpty() ? std::nullopt : std::optional<QString>(lastUsed));
    setListView(settings.value(pickerListKey, false).toBool());
}

void PickerModel::remember(const char* key, const QVariant& value) const {
    if (storeCleared()) return;
    QSettings settings;
    // Removing the key, rather than storing an empty value, makes the next start read it as never
    // chosen.
    if (value.isNull()) settings.remove(key);
    else settings.setValue(key, value);
}

// Tracked state ---------------------------------------------------------------------------

void PickerModel::setMacs(std::vector<PickerMac> value) {
    if (detail::sameRecords(macs_, value)) return;
    // A Mac whose record did not change keeps its converted form and its lists: window lists
    // arrive every few seconds, mostly with one Mac's change at most.
    QVariantList converted;
    converted.reserve(qsizetype(value.size()));
    // Starts with every old id. Unchanged Macs are taken out and new or altered ones put in, so
    // what remains also names the Macs that are gone. Old A and B, new A as before and C: the set
    // ends as B and C, and B's application lists are emptied.
    std::set<QString> changed;
    for (const auto& before : macs_) changed.insert(before.id);
    for (const auto& mac : value) {
        qsizetype kept = -1;
        // The position is looked up in the old list, so a Mac that merely moved keeps its card.
        // The ids are compared first because comparing whole records walks their windows.
        for (std::size_t index = 0; index < macs_.size(); ++index)
            if (macs_[index].id == mac.id && macs_[index] == mac) kept = qsizetype(index);
        if (kept >= 0) changed.erase(mac.id);
        else changed.insert(mac.id);
        converted.append(kept >= 0 ? macsVariant_[kept] : QVariant(card(mac)));
    }
    // Both are replaced before the lists are rebuilt: `fill` reads the records, and
    // `updateMacLists` reads records and cards by the same index.
    macs_ = std::move(value);
    macsVariant_ = std::move(converted);
    updateLists(changed);
    // Four signals, because the shown Macs, the search results and the popover's Mac are all
    // computed from the records and have no other way to learn of this change.
    emit macsChanged();
    emit shownMacsChanged();
    emit searchChanged();
    emit popoverMacChanged();
}

void PickerModel::updateLists(const std::set<QString>& changed) {
    // Only lists that a view has asked for exist; the others are skipped and filled on first
    // request. The list of a vanished Mac is emptied but not destroyed, since a view may still
    // hold its pointer.
    for (const auto& id : changed) {
        if (const auto found = appLists_.find(id); found != appLists_.end()) fill(*found->second, id, false);
        if (const auto found = otherAppLists_.find(id); found != otherAppLists_.end()) fill(*found->second, id, true);
    }
    updateMacLists();
}

void PickerModel::updateMacLists() {
    std::vector<KeyedList::Row> every;
    std::vector<KeyedList::Row> shown;
    // Empty when nothing is chosen or the chosen Mac is not among the records; both cases show
    // every Mac, in agreement with `shownMacs`.
    const auto chosen = selectedMac_ && mac(*selectedMac_) ? *selectedMac_ : QString();
    for (qsizetype index = 0; index < macsVariant_.size(); ++index) {
        const auto& id = macs_[std::size_t(index)].id;
        every.emplace_back(id, macsVariant_[index].toMap());
        if (chosen.isEmpty() || id == chosen) shown.push_back(every.back());
    }
    macList_.assign(std::move(every));
    shownMacList_.assign(std::move(shown));
    // The search reads the shown Macs: it follows them.
    updateSearchLists();
}

void PickerModel::updateSearchLists() {
    std::vector<KeyedList::Row> windows;
    for (const auto& match : matches()) {
        auto window = variant(match.window, match.mac.id);
        // The key is copied out before the window map is moved into the row. Window 7 of Mac "a"
        // has the key "a#7", so window 7 of another Mac is a separate row.
        const QString key = window.value(QStringLiteral("key")).toString();
        windows.emplace_back(key, QVariantMap{{"mac", header(match.mac)}, {"window", std::move(window)}});
    }
    matchList_.assign(std::move(windows));
    std::vector<KeyedList::Row> launches;
    for (const auto& match : launchMatches())
        launches.emplace_back(match.mac.id + u'/' + match.app.bundleID,
                              QVariantMap{{"mac", header(match.mac)}, {"app", variant(match.app)}});
    launchMatchList_.assign(std::move(launches));
}

// Returns the list for this Mac, creating it on first use. An id that is not known gets a list
// too, empty at first; when such a Mac arrives, `setMacs` counts it as changed and `updateLists`
// fills the same object.
KeyedList& PickerModel::list(std::map<QString, std::unique_ptr<KeyedList>>& lists, const QString& macID, bool others) {
    auto& held = lists[macID];
    if (!held) {
        // The list has no parent, and the QML engine may garbage-collect a parentless object
        // returned from an invokable. That is why ownership is set before the pointer leaves the
        // model.
        held = std::make_unique<KeyedList>();
        // The model owns its lists; the views only borrow them.
        QQmlEngine::setObjectOwnership(held.get(), QQmlEngine::CppOwnership);
        fill(*held, macID, others);
    }
    return *held;
}

void PickerModel::fill(KeyedList& list, const QString& macID, bool others) const {
    // For an unknown Mac the rows stay empty, and assigning them is what clears the list of a Mac
    // that was removed.
    std::vector<KeyedList::Row> rows;
    if (const auto* found = mac(macID)) {
        if (others) {
            for (const auto& app : otherApps(*found)) rows.emplace_back(app.bundleID, variant(app));
        } else {
            for (const auto& app : apps(*found)) rows.emplace_back(app.id(), variant(app));
        }
    }
    list.assign(std::move(rows));
}

QObject* PickerModel::appList(const QString& macID) { return &list(appLists_, macID, false); }
QObject* PickerModel::otherAppList(const QString& macID) { return &list(otherAppLists_, macID, true); }

void PickerModel::setShareThisMac(bool value) {
    if (assign(shareThisMac_, value)) emit shareThisMacChanged();
}

void PickerModel::setShareAvailable(bool value) {
    if (assign(shareAvailable_, value)) emit shareAvailableChanged();
}

void PickerModel::setShareStatus(const QString& value) {
    if (assign(shareStatus_, value)) emit shareStatusChanged();
}

void PickerModel::setSharedNow(std::vector<SharedWindow> value) {
    // Records are compared with their own rules before the move, so repeated deliveries of the
    // same sessions cause no redraw.
    if (detail::sameRecords(sharedNow_, value)) return;
    sharedNow_ = std::move(value);
    emit sharedNowChanged();
}

void PickerModel::setQuery(const QString& value) {
    if (!assign(query_, value)) return;
    // Comes before the signals, so a handler of `queryChanged` that looks at the keyed lists
    // already finds the new results.
    updateSearchLists();
    emit queryChanged();
    emit searchChanged();
}

void PickerModel::setSelectedMac(const std::optional<QString>& value) {
    const bool changed = assignText(selectedMac_, value);
    // Written on every assignment, also one that changes nothing.
    remember(pickerMacKey, optionalText(selectedMac_));
    if (!changed) return;
    // The choice narrows the shown Macs, and this call goes on to the search lists, which look
    // only through shown Macs. The popover's Mac does not depend on the choice, so its signal is
    // not sent.
    updateMacLists();
    emit selectedMacChanged();
    emit shownMacsChanged();
    emit searchChanged();
}

void PickerModel::setSelectedMacText(const QString& value) {
    setSelectedMac(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}

void PickerModel::setLastUsedMac(const std::optional<QString>& value) {
    const bool changed = assignText(lastUsedMac_, value);
    // Saved even when nothing changed, as with the selected Mac; only the signals depend on a
    // change.
    remember(lastUsedMacKey, optionalText(lastUsedMac_));
    if (!changed) return;
    emit lastUsedMacChanged();
    // The last used Mac comes first in `popoverMac`, so the popover may now show another one.
    emit popoverMacChanged();
}

void PickerModel::setListView(bool value) {
    const bool changed = assign(listView_, value);
    remember(pickerListKey, listView_);
    if (changed) emit listViewChanged();
}

void PickerModel::setColumns(int value) {
    if (assign(columns_, value)) emit columnsChanged();
}

void PickerModel::setProblem(const std::optional<QString>& value) {
    if (assignText(problem_, value)) emit problemChanged();
}

void PickerModel::setScreenRecordingMissing(bool value) {
    if (assign(screenRecordingMissing_, value)) emit screenRecordingMissingChanged();
}

void PickerModel::setAccessibilityMissing(bool value) {
    if (assign(accessibilityMissing_, value)) emit accessibilityMissingChanged();
}

void PickerModel::setUpdateWaiting(const std::optional<QString>& value) {
    if (assignText(updateWaiting_, value)) emit updateWaitingChanged();
}

void PickerModel::setInputs(std::vector<PickerInput> value) {
    if (detail::sameRecords(inputs_, value)) return;
    inputs_ = std::move(value);
    emit inputsChanged();
}

void PickerModel::setInDock(std::set<QString> value) {
    // A set: the same keys in another order are the same value.
    if (assign(inDock_, std::move(value))) emit inDockChanged();
}

void PickerModel::setIconsArrived(int value) {
    if (assign(iconsArrived_, value)) emit iconsArrivedChanged();
}

// Queries -----------------------------------------------------------------------------------

const PickerMac* PickerModel::mac(const QString& id) const {
    // The pointer leads into `macs_` and is good only until the next `setMacs`. Whoever calls out
    // to handlers in between has to copy the record first, as `openWindows` does.
    for (const auto& candidate : macs_)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

QString PickerModel::trimmedQuery() const { return SearchText::trimmed(query_); }
QString PickerModel::trimmed(const QString& text) { return SearchText::trimmed(text); }
bool PickerModel::startsSearch(const QString& typed) { return SearchText::startsSearch(typed); }

std::vector<PickerMac> PickerModel::shownMacs() const {
    // A choice whose Mac is missing is ignored, not erased, so the filter returns together with
    // the Mac.
    if (selectedMac_ && mac(*selectedMac_)) {
        std::vector<PickerMac> chosen;
        for (const auto& candidate : macs_)
            if (candidate.id == *selectedMac_) chosen.push_back(candidate);
        return chosen;
    }
    return macs_;
}

std::vector<PickerModel::Match> PickerModel::matches() const {
    const QString search = trimmedQuery();
    std::vector<Match> found;
    // A query of nothing but blanks finds nothing rather than everything; the views get results
    // only for real text.
    if (search.isEmpty()) return found;
    // A window is listed once even when both its application and its title match. Each match
    // carries copies, so it stays valid after the records are replaced.
    for (const auto& shown : shownMacs())
        for (const auto& window : shown.windows)
            if (SearchText::contains(window.app, search) || SearchText::contains(window.title, search))
                found.push_back({shown, window});
    return found;
}

std::vector<PickerModel::LaunchMatch> PickerModel::launchMatches() const {
    const QString search = trimmedQuery();
    std::vector<LaunchMatch> found;
    if (search.isEmpty()) return found;
    for (const auto& shown : shownMacs()) {
        // Nothing can be started on a Mac that is not online or is locked, so its applications are
        // not offered as results.
        if (shown.state != PickerMac::State::online || shown.locked) continue;
        for (const auto& app : shown.launchable)
            if (SearchText::contains(app.name, search)) found.push_back({shown, app});
    }
    return found;
}

// The last used Mac wins even when it is offline. Only if it is unset or no longer among the
// records does the first online Mac follow, then the first of any state; with no Macs there is no
// value.
std::optional<PickerMac> PickerModel::popoverMac() const {
    if (lastUsedMac_)
        if (const auto* used = mac(*lastUsedMac_)) return *used;
    for (const auto& candidate : macs_)
        if (candidate.state == PickerMac::State::online) return candidate;
    if (!macs_.empty()) return macs_.front();
    return std::nullopt;
}

std::vector<PickerApp> PickerModel::apps(const PickerMac& mac) {
    std::vector<PickerApp> grouped;
    for (const auto& window : mac.windows) {
        // Groups by bundle id, so two applications with the same name stay apart. The group takes
        // its name from the first window met.
        auto group = std::find_if(grouped.begin(), grouped.end(),
                                  [&](const PickerApp& app) { return app.bundleID == window.bundleID; });
        if (group == grouped.end()) grouped.push_back(PickerApp{mac.id, window.bundleID, window.app, {window}});
        else group->windows.push_back(window);
    }
    // Stable sorting leaves windows with equal titles, and below it applications with equal names,
    // in the order they arrived, so rows do not swap places between deliveries.
    for (auto& app : grouped)
        std::stable_sort(app.windows.begin(), app.windows.end(), [](const PickerWindow& a, const PickerWindow& b) {
            return SearchText::plainLess(a.title, b.title);
        });
    std::stable_sort(grouped.begin(), grouped.end(),
                     [](const PickerApp& a, const PickerApp& b) { return SearchText::standardLess(a.name, b.name); });
    return grouped;
}

std::vector<PickerLaunchable> PickerModel::otherApps(const PickerMac& mac) {
    std::vector<PickerLaunchable> others;
    if (mac.state != PickerMac::State::online || mac.locked || !mac.canShare) return others;
    // One set does two jobs: it holds the applications with windows and then those already listed,
    // and an insert that fails means skip. With a window of Mail and the launchables Mail, Notes,
    // Notes, the result is a single Notes.
    std::set<QString> taken;
    for (const auto& window : mac.windows) taken.insert(window.bundleID);
    for (const auto& app : mac.launchable)
        if (taken.insert(app.bundleID).second) others.push_back(app);
    std::stable_sort(others.begin(), others.end(), [](const PickerLaunchable& a, const PickerLaunchable& b) {
        return SearchText::standardLess(a.name, b.name);
    });
    return others;
}

void PickerModel::open(const std::vector<PickerWindow>& windows, const PickerMac& mac) {
    // Opening nothing must not change the last used Mac either, so this comes before it is
    // written.
    if (windows.empty()) return;
    // Emits signals before `mac` is read again below. The caller must pass a record that survives
    // whatever those handlers do, not a reference into `macs_`.
    setLastUsedMac(mac.id);
    std::vector<std::uint32_t> ids;
    ids.reserve(windows.size());
    for (const auto& window : windows) ids.push_back(window.id);
    // Read now, so a callback the shell set after the view was drawn is the one called.
    run(onOpen, "onOpen", mac.id, ids);
}

// The source starts out as `localIcon`. Calling it while unset would throw, unlike the actions,
// which go through `run`.
QImage PickerModel::icon(const QString& bundleID) const { return iconSource(bundleID); }

void PickerModel::setStandsAlone(bool value) {
    if (value == standsAlone_) return;
    standsAlone_ = value;
    emit standsAloneChanged();
}

void PickerModel::iconChanged(const QString& bundleID) {
    // A first arrival turns the version from an implied 0 into 1. It is raised before the counter,
    // because the counter's signal makes the views ask for addresses at once.
    ++iconVersions_[bundleID];
    setIconsArrived(iconsArrived_ + 1);
}

QString PickerModel::iconAddress(const QString& bundleID, int arrived) const {
    (void)arrived;
    const auto version = iconVersions_.find(bundleID);
    return QStringLiteral("image://appicon/") + QString::fromUtf8(QUrl::toPercentEncoding(bundleID)) +
           QStringLiteral("?") + QString::number(version == iconVersions_.end() ? 0 : version->second);
}

std::vector<std::string> PickerModel::unwired() const {
    std::vector<std::string> missing;
    // Generic because the actions have different signatures. The list below is kept by hand: an
    // action added to the class has to be added here to be reported at start-up.
    const auto check = [&](const auto& action, const char* name) {
        if (!action) missing.emplace_back(name);
    };
    check(onOpen, "onOpen");
    check(onRefresh, "onRefresh");
    check(onRetry, "onRetry");
    check(onSettings, "onSettings");
    check(onAbout, "onAbout");
    check(onInstallUpdate, "onInstallUpdate");
    check(onLaunch, "onLaunch");
    check(onMicrophone, "onMicrophone");
    check(onSound, "onSound");
    check(onToggleSound, "onToggleSound");
    check(onToggleMicrophone, "onToggleMicrophone");
    check(onDock, "onDock");
    check(onUnlock, "onUnlock");
    check(onForget, "onForget");
    check(onColour, "onColour");
    check(onAddMac, "onAddMac");
    check(onShowPicker, "onShowPicker");
    check(onShare, "onShare");
    check(onStopSharing, "onStopSharing");
    check(onQuit, "onQuit");
    check(onOpenSettings, "onOpenSettings");
    check(iconSource, "iconSource");
    return missing;
}

void PickerModel::unwiredPressed(const char* name) {
    qWarning("picker: %s was pressed with nothing behind it", name);
}

QImage PickerModel::localIcon(const QString& bundleID) {
    constexpr int size = 128;
    QImage found = detail::desktopIcon(bundleID, size);
    // A null image means no icon was found for that id; the generic one is then drawn at the same
    // size.
    return found.isNull() ? detail::genericAppIcon(size) : found;
}

// What the views call -------------------------------------------------------------------------

QVariantList PickerModel::apps(const QString& macID) const {
    QVariantList list;
    if (const auto* found = mac(macID))
        for (const auto& app : apps(*found)) list.append(variant(app));
    return list;
}

QVariantList PickerModel::otherApps(const QString& macID) const {
    QVariantList list;
    if (const auto* found = mac(macID))
        for (const auto& app : otherApps(*found)) list.append(variant(app));
    return list;
}

// Uses only its arguments, not the model's query or choice, so the popover can search on its own.
// Results follow the order of the records, not of `macIDs`, and an id given twice adds no second
// row.
QVariantList PickerModel::matchesIn(const QStringList& macIDs, const QString& query) const {
    QVariantList list;
    const QString search = SearchText::trimmed(query);
    if (search.isEmpty()) return list;
    for (const auto& shown : macs_) {
        if (!macIDs.contains(shown.id)) continue;
        for (const auto& window : shown.windows)
            if (SearchText::contains(window.app, search) || SearchText::contains(window.title, search))
                list.append(QVariantMap{{"mac", header(shown)}, {"window", variant(window, shown.id)}});
    }
    return list;
}

void PickerModel::openWindows(const QString& macID, const QVariantList& windowIDs) {
    const auto* found = mac(macID);
    if (!found) return;
    // Copied: opening writes `lastUsedMac`, and the record must outlive any change it causes.
    const PickerMac chosen = *found;
    std::vector<PickerWindow> windows;
    // Windows are opened in the order asked for, and numbers that no longer exist are dropped. If
    // none is left, `open` does nothing.
    for (const auto& id : windowIDs) {
        // Read as 64 bits because `onOpen` takes unsigned 32-bit numbers: 4000000000 would not fit
        // a signed int.
        const auto number = id.toLongLong();
        for (const auto& window : chosen.windows)
            if (window.id == number) windows.push_back(window);
    }
    open(windows, chosen);
}

void PickerModel::chooseMicrophone(const QString& mac, const QVariant& input) {
    const QString uid = input.toString();
    // Null and empty text both reach the shell as no input, so a view can clear the microphone
    // with either.
    run(onMicrophone, "onMicrophone", mac, input.isNull() || uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
}

void PickerModel::setSound(const QString& mac, double volume) {
    // Clamping does not remove NaN, and rounding NaN has no defined result. Infinities are dropped
    // here as well, while finite values are clamped: 250 becomes 100 and -3 becomes 0.
    if (!std::isfinite(volume)) return;
    // Halves away from zero: 37.5 gives 38, 37.4 gives 37.
    run(onSound, "onSound", mac, std::optional<int>(static_cast<int>(std::lround(std::clamp(volume, 0.0, 100.0)))));
}

// Records for the views ------------------------------------------------------------------------

QVariantMap PickerModel::variant(const PickerWindow& window, const QString& macID) {
    return {
        {"id", qint64(window.id)},
        // Window numbers are unique per Mac only: rows are keyed by both.
        {"key", macID + u'#' + QString::number(window.id)},
        {"app", window.app},
        {"bundleID", window.bundleID},
        {"title", window.title},
        {"display", optionalText(window.display)},
        {"isOpen", window.isOpen},
        {"offStage", window.offStage},
        {"place", optionalText(window.place)},
    };
}

QVariantMap PickerModel::variant(const PickerMac& mac) {
    QVariantList windows;
    for (const auto& window : mac.windows) windows.append(variant(window, mac.id));
    QVariantList launchable;
    for (const auto& app : mac.launchable) launchable.append(variant(app));
    // Extends the card instead of repeating its fields, so both forms agree. Copying every window
    // is the cost, which is why lists of Macs use cards and only the popover's Mac uses this.
    QVariantMap whole = card(mac);
    whole.insert(QStringLiteral("windows"), windows);
    whole.insert(QStringLiteral("launchable"), launchable);
    return whole;
}

// Serves as the row of the keyed lists. When only windows change, `setMacs` builds this anew with
// equal content, so anything derived from the windows must stay out of it. An undefined `sound`
// means not playing here, which is different from a volume of 0.
QVariantMap PickerModel::card(const PickerMac& mac) {
    return {
        {"id", mac.id},
        {"name", mac.name},
        {"accent", mac.accent},
        {"colourIndex", paletteIndex(mac.accent)},
        {"initial", mac.initial()},
        {"state", stateName(mac.state)},
        {"latency", optionalNumber(mac.latency)},
        {"canShare", mac.canShare},
        {"viewOnly", mac.viewOnly},
        {"model", optionalText(mac.model)},
        {"viewOnlyReason", optionalText(mac.viewOnlyReason)},
        {"stageManager", mac.stageManager},
        {"locked", mac.locked},
        {"canUnlock", mac.canUnlock},
        {"microphone", optionalText(mac.microphone)},
        {"sound", mac.sound ? QVariant(*mac.sound) : QVariant()},
        {"lastSound", mac.lastSound},
        {"microphoneInUse", mac.microphoneInUse},
    };
}

QVariantMap PickerModel::variant(const PickerApp& app) {
    QVariantList windows;
    // The window record does not know its Mac, so the id comes from the group; without it the
    // window keys would not be unique across Macs.
    for (const auto& window : app.windows) windows.append(variant(window, app.macID));
    return {{"id", app.id()}, {"macID", app.macID}, {"bundleID", app.bundleID}, {"name", app.name}, {"windows", windows}};
}

QVariantMap PickerModel::variant(const PickerLaunchable& app) {
    return {{"id", app.bundleID}, {"bundleID", app.bundleID}, {"name", app.name}, {"launching", app.launching}};
}

QString PickerModel::sharedLine(const SharedWindow& shared) {
    QStringList parts{shared.control ? QStringLiteral("keyboard & mouse") : QStringLiteral("view only")};
    if (shared.megabits && std::isfinite(*shared.megabits))
        parts.append(QString::fromStdString(Figures::megabits(*shared.megabits)));
    // The bound keeps the rounding within the range of the integer type. With control and 29.6
    // frames but no rate, the line reads "keyboard & mouse · 30 fps".
    if (shared.fps && std::isfinite(*shared.fps) && std::abs(*shared.fps) < 1e9)
        parts.append(QString::number(std::llround(*shared.fps)) + QStringLiteral(" fps"));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QVariantList PickerModel::sharedNowVariant() const {
    QVariantList list;
    // The session id is written without braces and comes back through `stopSharing`, whose parser
    // accepts that form. The ready-made `line` and the raw figures are both included.
    for (const auto& shared : sharedNow_)
        list.append(QVariantMap{{"id", shared.id.toString(QUuid::WithoutBraces)},
                                {"app", shared.app},
                                {"bundleID", shared.bundleID},
                                {"viewer", shared.viewer},
                                {"control", shared.control},
                                {"megabits", optionalNumber(shared.megabits)},
                                {"fps", optionalNumber(shared.fps)},
                                {"line", sharedLine(shared)}});
    return list;
}

QVariant PickerModel::problemVariant() const { return optionalText(problem_); }
QVariant PickerModel::updateWaitingVariant() const { return optionalText(updateWaiting_); }

QVariantList PickerModel::inputsVariant() const {
    QVariantList list;
    for (const auto& input : inputs_) list.append(QVariantMap{{"uid", input.uid}, {"name", input.name}});
    return list;
}

// A set iterates in sorted order, so the list is sorted and does not depend on how the keys were
// delivered.
QStringList PickerModel::inDockList() const { return QStringList(inDock_.begin(), inDock_.end()); }

QVariantList PickerModel::shownMacsVariant() const {
    // Without an effective choice the cached cards are returned as they are; otherwise the chosen
    // Mac's card is built on each read.
    if (!selectedMac_ || !mac(*selectedMac_)) return macsVariant_;
    QVariantList list;
    for (const auto& shown : shownMacs()) list.append(card(shown));
    return list;
}

QVariantList PickerModel::matchesVariant() const {
    // Computed anew on each read, while `matchList_` holds the same results as rows that are kept
    // between changes.
    QVariantList list;
    for (const auto& match : matches())
        list.append(QVariantMap{{"mac", header(match.mac)}, {"window", variant(match.window, match.mac.id)}});
    return list;
}

QVariantList PickerModel::launchMatchesVariant() const {
    QVariantList list;
    for (const auto& match : launchMatches())
        list.append(QVariantMap{{"mac", header(match.mac)}, {"app", variant(match.app)}});
    return list;
}

QVariant PickerModel::popoverMacVariant() const {
    const auto chosen = popoverMac();
    // The popover also lists windows and applications, so it gets the full form and not the card;
    // undefined tells it that no Mac is paired.
    return chosen ? QVariant(variant(*chosen)) : QVariant();
}

}  // namespace duvo::ui
