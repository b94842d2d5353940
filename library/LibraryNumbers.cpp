#include "library/LibraryNumbers.h"

#include <charconv>
#include <cmath>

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

bool ParseDouble(const char* begin, const char* end, double& out)
{
    if (begin == end)
        return false;
    // Fast path for plain decimals ("-123.45") whose digits fit a double
    // exactly: one correctly rounded division gives the same value as a full
    // conversion.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = begin;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    unsigned long long mantissa = 0;
    int digits = 0;
    int fraction = -1;
    bool simple = p != end;
    for (; p != end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + unsigned(c - '0');
            if (++digits > 15) {
                simple = false;
                break;
            }
            if (fraction >= 0)
                ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            simple = false;
            break;
        }
    }
    if (simple && digits > 0 && fraction != 0) {
        const double value = double(mantissa) / kPow10[fraction < 0 ? 0 : fraction];
        out = negative ? -value : value;
        return true;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return false;
    out = value;
    return true;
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
    return parseList<double>(text, ParseDouble, [&out](double d) { out.append(d); });
}

bool ParseInt64List(const QByteArray& text, std::vector<qint64>& out)
{
    return parseList<qint64>(text, ParseInt64, [&out](qint64 n) { out.push_back(n); });
}

} // namespace LibraryNumbers
