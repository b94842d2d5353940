#pragma once
// Number conversions of the library texts, without a locale: integers are an
// optional "-" and decimal digits; floating-point numbers as std::from_chars
// reads them (no blanks, no "+", finite). Empty items are rejected.
#include <QByteArray>
#include <QList>

#include <vector>

namespace LibraryNumbers {

bool ParseInt64(const char* begin, const char* end, qint64& out);
bool ParseDouble(const char* begin, const char* end, double& out);

// A text of items separated by ","; an empty text is an empty list. Returns
// false at the first item that does not convert.
bool ParseDoubleList(const QByteArray& text, QList<double>& out);
bool ParseInt64List(const QByteArray& text, std::vector<qint64>& out);

} // namespace LibraryNumbers
