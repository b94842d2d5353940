#include "library/LibraryNumbers.h"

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
        if (!parsePlainDecimal(p, end, &stop, value) || (stop != end && *stop != ',')) {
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
