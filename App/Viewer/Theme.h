#pragma once

#include <QColor>
#include <QObject>

namespace duvo {

// The one look every viewer view shares: light or dark from the application's palette, and
// whether to reduce motion, from the preference "DuvoReduceMotion". Views read it; nothing
// else changes it than the palette and `setReduceMotion`.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor text READ text NOTIFY darkChanged)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY darkChanged)
    Q_PROPERTY(QColor quaternaryFill READ quaternaryFill NOTIFY darkChanged)
    Q_PROPERTY(QColor glass READ glass NOTIFY darkChanged)
    Q_PROPERTY(QColor orange READ orange NOTIFY darkChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY darkChanged)

public:
    // The process's one theme.
    static Theme& shared();

    bool dark() const { return dark_; }
    bool reduceMotion() const { return reduceMotion_; }
    void setDark(bool dark);
    void setReduceMotion(bool reduce);

    QColor windowBackground() const;
    QColor text() const;
    QColor secondaryText() const;
    QColor quaternaryFill() const;
    QColor glass() const;
    QColor orange() const;
    QColor grey() const;

signals:
    void darkChanged();
    void reduceMotionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Theme();
    void readPalette();

    bool dark_ = false;
    bool reduceMotion_ = false;
};

}  // namespace duvo
