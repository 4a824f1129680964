/*
 * Holds keyed rows for a view and edits them step by step towards a new list, announcing each step
 * through the model's begin and end calls. First duplicates are dropped from the input, then
 * vanished rows are removed, then the new order is walked from the top. For example, A B C
 * becoming C A D removes B, moves C ahead of A and inserts D; the count is 3 before and after, so
 * countChanged stays quiet.
 */
#include "DuvoUI/Picker/KeyedList.h"

#include <QSet>

namespace duvo::ui {

void KeyedList::assign(std::vector<Row> rows) {
    // Duplicate keys would make rows indistinguishable: the first one wins.
    QSet<QString> wanted;
    std::erase_if(rows, [&](const Row& row) {
        if (wanted.contains(row.first)) return true;
        wanted.insert(row.first);
        return false;
    });
    const int before = count();

    // Rows whose key went, from the end so the indexes ahead stay valid.
    for (int index = count() - 1; index >= 0; --index) {
        if (wanted.contains(rows_[std::size_t(index)].first)) continue;
        beginRemoveRows({}, index, index);
        rows_.erase(rows_.begin() + index);
        endRemoveRows();
    }

    // Every row that stays now has a counterpart in `rows`; walk the new order, moving,
    // inserting or changing in place.
    for (int index = 0; index < int(rows.size()); ++index) {
        auto& row = rows[std::size_t(index)];
        int found = -1;
        // Rows before index are already settled, so the search starts there, and a match is at
        // index or further down.
        for (int at = index; at < count(); ++at) {
            if (rows_[std::size_t(at)].first == row.first) {
                found = at;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows({}, index, index);
            // The row is moved from here, which is why the loop continues without touching it
            // again.
            rows_.insert(rows_.begin() + index, std::move(row));
            endInsertRows();
            continue;
        }
        if (found != index) {
            // Rows only ever move up, so the destination is simply index; a downward move would
            // need the row after the target, as Qt counts it before the removal.
            beginMoveRows({}, found, found, {}, index);
            auto moved = std::move(rows_[std::size_t(found)]);
            rows_.erase(rows_.begin() + found);
            rows_.insert(rows_.begin() + index, std::move(moved));
            endMoveRows();
        }
        auto& kept = rows_[std::size_t(index)];
        // Comparing first keeps delegates of unchanged rows from being refreshed.
        if (kept.second != row.second) {
            kept.second = std::move(row.second);
            const auto at = createIndex(index, 0);
            emit dataChanged(at, at, {entryRole});
        }
    }
    if (count() != before) emit countChanged();
}

QVariantMap KeyedList::get(int row) const {
    return row >= 0 && row < count() ? rows_[std::size_t(row)].second : QVariantMap();
}

// A flat list: a valid parent is a row, and rows have no children.
int KeyedList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& row = rows_[std::size_t(index.row())];
    if (role == keyRole) return row.first;
    if (role == entryRole) return row.second;
    return {};
}

QHash<int, QByteArray> KeyedList::roleNames() const { return {{keyRole, "key"}, {entryRole, "entry"}}; }

}  // namespace duvo::ui
