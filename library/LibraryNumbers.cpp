#include "library/LibraryNumbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace LibraryNumbers {

bool ParseInt64(const char* begin, const char* end, qint64& out)
{
    if (begin == end)
        return false;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return false;
    out = value;
    return true;
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal ("-123.45") whose digits fit a double exactly, read up to
// the first byte that is not part of one: one correctly rounded division
// gives the same value as a full conversion. False (with *stop where it
// stopped) when the number is not of that kind, or ends in "." or has no
// digit; the caller then converts it in full.
bool parsePlainDecimal(const char* p, const char* end, const char** stop, double& out)
{
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    unsigned long long mantissa = 0;
    int digits = 0;
    int fraction = -1;
    for (; p != end; ++p) {
        const unsigned d = unsigned(*p) - unsigned('0');
        if (d < 10) {
            mantissa = mantissa * 10 + d;
            if (++digits > 15) {
                *stop = p;
                return false;
            }
            if (fraction >= 0)
                ++fraction;
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    *stop = p;
    if (digits == 0 || fraction == 0)
        return false;
    const double value = double(mantissa) / kPow10[fraction < 0 ? 0 : fraction];
    out = negative ? -value : value;
    return true;
}

constexpr unsigned long long kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// How many of the 8 bytes at p are decimal digits before the first that is
// not one (8 when all are).
int digitRun(const char* p)
{
    quint64 word;
    std::memcpy(&word, p, 8);
    const quint64 values = word - 0x3030303030303030ULL;
    // A byte's top bit is set where its value is 10 or more (or below "0");
    // a carry only runs on from such a byte, past the first of them.
    const quint64 over = ((values + 0x7676767676767676ULL) | values) & 0x8080808080808080ULL;
    if (over == 0)
        return 8;
    // Bytes in memory order are the word's bytes from the lowest.
    return std::countr_zero(over) / 8;
}

// The value of the n (1 to 7) decimal digits at p.
quint64 digitsValue(const char* p, int n)
{
    quint64 word;
    std::memcpy(&word, p, 8);
    word -= 0x3030303030303030ULL;
    word <<= 8 * (8 - n); // the n digits at the top, zeros below: leading zeros
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
    return word & 0xFFFFFFFFULL;
}

// parsePlainDecimal for a number without a sign and at most 7 digits on
// either side of its ".", with at least 17 bytes readable from p; false
// (with *stop = p) for any other.
bool parseShortDecimal(const char* p, const char** stop, double& out)
{
    *stop = p;
    const int whole = digitRun(p);
    if (whole == 8)
        return false;
    int fraction = 0;
    quint64 mantissa = whole ? digitsValue(p, whole) : 0;
    const char* after = p + whole;
    if (*after == '.') {
        fraction = digitRun(after + 1);
        if (fraction == 0 || fraction == 8)
            return false;
        mantissa = mantissa * kPow10Int[fraction] + digitsValue(after + 1, fraction);
        after += 1 + fraction;
    } else if (whole == 0) {
        return false;
    }
    *stop = after;
    out = double(mantissa) / kPow10[fraction];
    return true;
}

bool parseInFull(const char* begin, const char* end, double& out)
{
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

} // namespace

bool ParseDouble(const char* begin, const char* end, double& out)
{
    if (begin == end)
        return false;
    const char* stop = nullptr;
    if (parsePlainDecimal(begin, end, &stop, out) && stop == end)
        return true;
    return parseInFull(begin, end, out);
}

template <typename Item, typename Parse, typename Append>
static bool parseList(const QByteArray& text, Parse parse, Append append)
{
    if (text.isEmpty())
        return true;
    const char* p = text.constData();
    const char* const end = p + text.size();
    for (;;) {
        const char* comma = p;
        while (comma != end && *comma != ',')
            ++comma;
        Item item{};
        if (!parse(p, comma, item))
            return false;
        append(item);
        if (comma == end)
            return true;
        p = comma + 1;
    }
}

bool ParseDoubleList(const QByteArray& text, QList<double>& out)
{
    if (text.isEmpty())
        return true;
    // One pass over the text: a plain decimal is read up to its ","; any
    // other item is looked at again and converted in full.
    const char* p = text.constData();
    const char* const end = p + text.size();
    for (;;) {
        const char* stop = nullptr;
        double value = 0;
        const bool plain = (end - p >= 17 && parseShortDecimal(p, &stop, value)) || parsePlainDecimal(p, end, &stop, value);
        if (!plain || (stop != end && *stop != ',')) {
            const char* comma = static_cast<const char*>(std::memchr(stop, ',', size_t(end - stop)));
            stop = comma ? comma : end;
            if (p == stop || !parseInFull(p, stop, value))
                return false;
        }
        out.append(value);
        if (stop == end)
            return true;
        p = stop + 1;
    }
}

bool ParseInt64List(const QByteArray& text, std::vector<qint64>& out)
{
    return parseList<qint64>(text, ParseInt64, [&out](qint64 n) { out.push_back(n); });
}

} // namespace LibraryNumbers
