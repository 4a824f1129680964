#include "DuvoUI/Picker/SearchText.h"

#include "DuvoKit/Core/CHandle.h"

#include <QLocale>

#include <unicode/ucol.h>

namespace duvo::ui::SearchText {
namespace {

bool isBlank(QChar character) { return character == u'\t' || character.category() == QChar::Separator_Space; }

QString folded(const QString& text) { return text.normalized(QString::NormalizationForm_C).toCaseFolded(); }

// ICU's collator for the locale, ignoring case and width (secondary strength) and reading digit
// runs as numbers. ICU itself, not QCollator: under the C locale QCollator drops the numeric
// mode and compares code units. Built once; main thread only, like every caller.
UCollator* collator() {
    static const CHandle<UCollator, ucol_close> shared = [] {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name = QLocale().name() == QStringLiteral("C") ? QByteArray() : QLocale().name().toUtf8();
        CHandle<UCollator, ucol_close> made(ucol_open(name.constData(), &status));
        if (U_FAILURE(status) || !made) return made;
        ucol_setStrength(made.get(), UCOL_SECONDARY);
        ucol_setAttribute(made.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        return made;
    }();
    return shared.get();
}

}  // namespace

QString trimmed(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

bool contains(const QString& text, const QString& query) { return folded(text).contains(folded(query)); }

bool standardLess(const QString& a, const QString& b) {
    if (UCollator* rules = collator()) {
        const auto order = ucol_strcoll(rules, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                        reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
        if (order != UCOL_EQUAL) return order == UCOL_LESS;
    }
    return plainLess(a, b);
}

bool startsSearch(const QString& typed) {
    if (typed.isEmpty()) return false;
    for (const char32_t code : typed.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        const bool letterOrDigit = QChar::isLetterOrNumber(code);
        const bool punctuation = category >= QChar::Punctuation_Connector && category <= QChar::Punctuation_Other;
        const bool blank = code == U' ' || code == U'\t' || category == QChar::Separator_Space;
        if (!letterOrDigit && !punctuation && !blank) return false;
    }
    return true;
}

bool plainLess(const QString& a, const QString& b) {
    // By code point, not UTF-16 unit: a character beyond the basic plane sorts after U+FFFF.
    return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
}

}  // namespace duvo::ui::SearchText
