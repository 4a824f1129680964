#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>

namespace duvo::ui {

// What the picker's views draw with, for QML: the board palette and the system colours of the
// current scheme, the accents, and whether to reduce motion. Whoever owns the window sets
// `dark` and `reduceMotion` (the application from its theme, the tests and renderer directly).
class Look : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QVariantMap board READ board NOTIFY darkChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY darkChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY darkChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY darkChanged)
    Q_PROPERTY(QColor quaternaryFill READ quaternaryFill NOTIFY darkChanged)
    Q_PROPERTY(QColor tertiaryFill READ tertiaryFill NOTIFY darkChanged)
    Q_PROPERTY(QColor blue READ blue NOTIFY darkChanged)
    Q_PROPERTY(QColor orange READ orange NOTIFY darkChanged)
    Q_PROPERTY(QColor red READ red NOTIFY darkChanged)
    Q_PROPERTY(QColor green READ green NOTIFY darkChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY darkChanged)
    Q_PROPERTY(QColor selection READ selection NOTIFY darkChanged)
    Q_PROPERTY(int paletteCount READ paletteCount CONSTANT)

public:
    explicit Look(QObject* parent = nullptr) : QObject(parent) {}

    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

    QVariantMap board() const;
    QColor windowBackground() const;
    QColor primary() const;
    QColor secondary() const;
    QColor tertiary() const;
    QColor quaternaryFill() const;
    QColor tertiaryFill() const;
    QColor blue() const;
    QColor orange() const;
    QColor red() const;
    QColor green() const;
    QColor grey() const;
    QColor selection() const;
    static int paletteCount();

    // By stored accent index, wrapped into the palette.
    Q_INVOKABLE QColor accent(int index) const;
    Q_INVOKABLE QColor ink(int index) const;
    Q_INVOKABLE QString accentName(int index) const;

signals:
    void darkChanged();
    void reduceMotionChanged();

private:
    bool dark_ = false;
    bool reduceMotion_ = false;
};

}  // namespace duvo::ui
