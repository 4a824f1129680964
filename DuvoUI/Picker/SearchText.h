#pragma once

#include <QString>

// The text rules of the picker's lists and searches, one set for every search field.
namespace duvo::ui::SearchText {

// The text without Unicode space separators and horizontal tabs at either end; line breaks
// stay. An empty result means no search.
QString trimmed(const QString& text);

// Whether `text` holds `query` regardless of case, with canonically equal characters equal;
// accents still count.
bool contains(const QString& text, const QString& query);

// The order of file lists: the locale's collation ignoring case and width, digit runs by their
// value ("Item 2" before "Item 10"); texts that collate alike fall back to the exact text, so
// only identical texts are equal.
bool standardLess(const QString& a, const QString& b);

// Whether a typed key's text starts a search: letters, digits, punctuation, spaces and tabs;
// never symbols ("+", "$"), line breaks or control keys.
bool startsSearch(const QString& typed);

// Code points of the canonical forms, case first: every upper-case Latin letter sorts before
// any lower-case one.
bool plainLess(const QString& a, const QString& b);

}  // namespace duvo::ui::SearchText
