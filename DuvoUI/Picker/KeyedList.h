#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace duvo::ui {

// A list for the views whose rows keep their identity across updates: each row has a key,
// and `assign` turns a new list into the fewest removals, moves, insertions and changes of
// single rows, so a view re-draws only the delegates whose rows changed and keeps the rest.
// Delegates read their row as `entry` (and `key`). Main thread only.
class KeyedList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { keyRole = Qt::UserRole + 1, entryRole };
    using Row = std::pair<QString, QVariantMap>;

    explicit KeyedList(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // The rows in order; keys are unique (a later row with a key already taken is left out).
    // Nothing is signalled when the list is the same.
    void assign(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    // The entry of a row, or an empty map outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<Row> rows_;
};

}  // namespace duvo::ui
