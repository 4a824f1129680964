/*
 * Turns the viewer's list of Macs into rows for a list view and sends the window's button presses
 * back to the viewer. After follow, each change signal from the viewer makes the model copy the
 * whole list or the problem text, and views are notified only when the copy differs from what is
 * held. Presses travel the other way through four callbacks that hold the viewer weakly, so they
 * do nothing once it is gone. Confirmed codes are the model's own state: confirmPairing records
 * them and setMacs prunes them against each new list.
 */
#include "App/Shell/AddMacModel.h"

#include "App/Shell/MacSymbol.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Characters.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>

namespace duvo {
namespace {

// A pairing has two names, depending on whether its code has arrived yet. A state that matches no
// test here reads as "checking"; stateText makes the same distinctions, so the two must change
// together.
const char* stateName(const Mac::State& state) {
    if (const auto* pairing = state.as<Mac::Pairing>()) return pairing->code ? "codes" : "connecting";
    if (state.is<Mac::Unavailable>()) return "unavailable";
    if (state.is<Mac::NotPaired>()) return "notPaired";
    if (state.is<Mac::Connected>()) return "connected";
    return "checking";
}

std::string stateText(const Mac::State& state) {
    if (const auto* pairing = state.as<Mac::Pairing>())
        return pairing->code ? "Waiting for codes to match" : "Connecting\u2026";
    if (const auto* unavailable = state.as<Mac::Unavailable>()) return unavailable->text;
    if (state.is<Mac::NotPaired>()) return "Not added yet";
    if (state.is<Mac::Connected>()) return "Already added";
    return "Checking\u2026";
}

// Tab needs its own test because Unicode classes it as a control character, not a space separator.
// Line breaks are neither and count as text.
bool blank(QChar character) { return character == u'\t' || character.category() == QChar::Separator_Space; }

}  // namespace

AddMacModel::AddMacModel(QObject* parent) : QAbstractListModel(parent) {}

void AddMacModel::setMacs(std::vector<Mac> macs) {
    if (macs == macs_) return;
    // Rows follow the viewer's list wholesale: the list is short and changes rarely.
    const int before = count();
    // Rows and confirmations both change inside the reset, so views that read again at its end
    // find them in step.
    beginResetModel();
    macs_ = std::move(macs);
    // A confirmation holds only for the code it was given for.
    std::erase_if(confirmed_, [&](const std::pair<const std::string, std::string>& entry) {
        const auto mac = std::find_if(macs_.begin(), macs_.end(), [&](const Mac& m) { return m.id == entry.first; });
        const auto* pairing = mac == macs_.end() ? nullptr : mac->state.as<Mac::Pairing>();
        // A missing code compares unequal to any text, so a pairing that loses its code loses its
        // confirmation too. One confirmed for "4821" survives a new list only if that Mac still
        // shows "4821".
        return !pairing || pairing->code != entry.second;
    });
    endResetModel();
    if (count() != before) emit countChanged();
}

void AddMacModel::setProblem(std::optional<std::string> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    emit problemChanged();
}

void AddMacModel::follow(const std::shared_ptr<ViewerController>& viewer) {
    std::weak_ptr<ViewerController> weak = viewer;
    auto takeMacs = [this, weak] {
        if (auto held = weak.lock()) setMacs(held->macs());
    };
    auto takeProblem = [this, weak] {
        if (auto held = weak.lock()) setProblem(held->problem());
    };
    // Passing this as the context ends the connection with the model, so the captured pointer is
    // not used after its destruction.
    connect(viewer.get(), &ViewerController::macsChanged, this, takeMacs);
    connect(viewer.get(), &ViewerController::problemChanged, this, takeProblem);
    // The signals tell only of later changes, so the present state is taken by hand.
    takeMacs();
    takeProblem();
    onConnect = [weak](const std::string& address) {
        if (auto held = weak.lock()) held->connect(address, ViewerController::Mode::pair);
    };
    onPair = [weak](const std::string& id) {
        if (auto held = weak.lock()) held->pair(id);
    };
    onCancel = [weak](const std::string& id) {
        if (auto held = weak.lock()) held->cancelPairing(id);
    };
    onConfirm = [weak](const std::string& id) {
        if (auto held = weak.lock()) held->confirmPairing(id);
    };
}

std::vector<std::string> AddMacModel::unwired() const {
    std::vector<std::string> missing;
    if (!onConnect) missing.emplace_back("onConnect");
    if (!onPair) missing.emplace_back("onPair");
    if (!onCancel) missing.emplace_back("onCancel");
    if (!onConfirm) missing.emplace_back("onConfirm");
    return missing;
}

int AddMacModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AddMacModel::data(const QModelIndex& index, int role) const {
    // An index kept from a longer list gives an empty value instead of reading past the end.
    if (!index.isValid() || index.row() >= count()) return {};
    const Mac& mac = macs_[std::size_t(index.row())];
    const auto* pairing = mac.state.as<Mac::Pairing>();
    switch (role) {
    case IdRole: return QString::fromStdString(mac.id);
    case NameRole: return QString::fromStdString(Characters::isolatedLine(mac.name));
    case SymbolRole: return QString::fromStdString(MacSymbol::name(mac.model));
    case SubtitleRole: return QString::fromStdString(subtitle(mac));
    case StateRole: return QString::fromLatin1(stateName(mac.state));
    case CodeRole: return pairing && pairing->code ? QString::fromStdString(*pairing->code) : QString();
    case TintedRole: return pairing != nullptr;
    case TrailingRole:
        if (mac.state.is<Mac::NotPaired>() || mac.state.is<Mac::Unavailable>()) return QStringLiteral("connect");
        if (mac.state.is<Mac::Connected>()) return QStringLiteral("connected");
        return QString();
    // No divider after the Mac whose id is the last one's.
    case LastRole: return mac.id == macs_.back().id;
    case ConfirmedRole: return confirmed_.contains(mac.id);
    default: return {};
    }
}

QHash<int, QByteArray> AddMacModel::roleNames() const {
    return {{IdRole, "macId"},         {NameRole, "name"},         {SymbolRole, "symbol"},
            {SubtitleRole, "subtitle"}, {StateRole, "state"},       {CodeRole, "code"},
            {TintedRole, "tinted"},     {TrailingRole, "trailing"}, {LastRole, "last"},
            {ConfirmedRole, "confirmed"}};
}

std::string AddMacModel::subtitle(const Mac& mac) {
    return mac.model ? Characters::isolatedLine(*mac.model) + " \u00B7 " + stateText(mac.state) : stateText(mac.state);
}

// Both ends move inward until they meet text: for two spaces, "my mac" and a tab, begin stops at 2
// and end at 8, leaving six characters. In a text of blanks alone begin reaches end, and the
// result is empty.
QString AddMacModel::trimmed(const QString& address) {
    qsizetype begin = 0;
    qsizetype end = address.size();
    while (begin < end && blank(address[begin])) ++begin;
    while (end > begin && blank(address[end - 1])) --end;
    return address.mid(begin, end - begin);
}

bool AddMacModel::canConnect(const QString& address) const { return !trimmed(address).isEmpty(); }

void AddMacModel::connectTo(const QString& address) {
    const QString text = trimmed(address);
    if (text.isEmpty() || !onConnect) return;
    onConnect(text.toStdString());
}

void AddMacModel::pair(const QString& id) {
    if (onPair) onPair(id.toStdString());
}

void AddMacModel::cancelPairing(const QString& id) {
    if (onCancel) onCancel(id.toStdString());
}

void AddMacModel::confirmPairing(const QString& id, const QString& code) {
    const auto key = id.toStdString();
    const auto mac = std::find_if(macs_.begin(), macs_.end(), [&](const Mac& m) { return m.id == key; });
    const auto* pairing = mac == macs_.end() ? nullptr : mac->state.as<Mac::Pairing>();
    // The code may have changed between the drawing of the row and the press, so the one the
    // person saw must equal the one held now.
    if (!pairing || !pairing->code || QString::fromStdString(*pairing->code) != code) {
        EventLog::write("viewer", "pairing: a confirmation of a code no longer shown ignored");
        return;
    }
    confirmed_[key] = *pairing->code;
    const auto row = index(int(mac - macs_.begin()));
    emit dataChanged(row, row, {ConfirmedRole});
    // This comes last because the viewer may answer at once with a new list: setMacs would then
    // replace macs_, and mac, pairing and the row number would no longer hold.
    if (onConfirm) onConfirm(key);
}

}  // namespace duvo
