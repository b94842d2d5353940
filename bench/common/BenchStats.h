#pragma once
// What every benchmark prints and how it sums up its rounds, so that figures
// of different runs and machines can be compared:
//   - the machine first (CPU model, whether it has VAES, cores, load), since
//     a goal holds on a given class of machine;
//   - a figure as the median of its rounds with its spread (lowest–highest);
//   - a figure against a reference measured in the same run as the median of
//     the per-round ratios of interleaved rounds (who goes first alternates),
//     so a busy moment of the machine hits both sides of one round alike;
//   - against a goal, where the median lies with 95 % confidence, so that a
//     goal does not pass or fail by the chance of one run.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The processor's model name from /proc/cpuinfo ("unknown CPU" without one).
inline std::string cpuModel()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown CPU";
}

// Whether the processor lists a feature flag ("vaes", "avx512f").
inline bool cpuHasFlag(const std::string& flag)
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) == 0)
            return (line + ' ').find(' ' + flag + ' ') != std::string::npos;
    }
    return false;
}

inline std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    return one.empty() ? "?" : one;
}

// The first lines of every benchmark's output.
inline void printMachine(const char* benchmark)
{
    std::ifstream cpus("/proc/cpuinfo");
    int cores = 0;
    std::string line;
    while (std::getline(cpus, line))
        cores += line.rfind("processor", 0) == 0;
    std::printf("%s on %s (%s VAES, %d logical cores, load average %s)\n", benchmark, cpuModel().c_str(),
                cpuHasFlag("vaes") ? "with" : "without", cores, loadAverage().c_str());
}

// The median of a set of rounds and its spread.
struct Summary {
    double median = 0;
    double low = 0;
    double high = 0;
    size_t rounds = 0;
};

inline Summary summarize(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    s.rounds = n;
    return s;
}

inline double median(std::vector<double> values)
{
    return summarize(std::move(values)).median;
}

// Where the median of the machine's rounds lies, with 95 % confidence, from
// the rounds taken alone (no assumption about their distribution): the
// j-th lowest and j-th highest round, j the largest rank with at most 2.5 %
// chance of at least j rounds falling on either side of the median.
// Spans every round when there are too few of them to say more.
struct Interval {
    double low = 0;
    double high = 0;
};

inline Interval medianInterval(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // P(X < j) for X ~ Binomial(n, 1/2), summed term by term.
    double term = 1.0;
    for (size_t i = 0; i < n; ++i)
        term /= 2; // P(X = 0)
    double below = 0;
    size_t j = 0;
    while (j < n / 2 && below + term <= 0.025) {
        below += term;
        ++j;
        term = term * double(n - j + 1) / double(j); // P(X = j)
    }
    if (j == 0)
        return {values.front(), values.back()};
    return {values[j - 1], values[n - j]};
}

// How a median figure stands against an upper goal: "ok" when the whole
// interval is within it, "MISSED" when the whole interval is beyond it, and
// "undecided" when the rounds cannot tell (more rounds, or a quieter machine).
inline const char* verdict(const Interval& interval, double goal)
{
    if (interval.high <= goal)
        return "ok";
    if (interval.low > goal)
        return "MISSED";
    return "undecided";
}

// Per-round ratios a[i] / b[i] of rounds measured side by side.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    return r;
}

// "median 12.3 (11.9–13.0, 9 rounds)" with the unit after the median.
inline std::string describe(const Summary& s, const char* unit, int decimals = 2)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.*f%s%s (%.*f–%.*f, %zu rounds)", decimals, s.median, *unit ? " " : "", unit,
                  decimals, s.low, decimals, s.high, s.rounds);
    return text;
}

// A figure's rounds against an upper goal, on one line: "12.3 ms (11.9–13.0,
// 9 rounds), median within 12.0–12.6 ms (95 %)  (goal <= 15 ms) ok".
inline std::string againstGoal(const std::vector<double>& rounds, const char* unit, double goal, int decimals = 2)
{
    const Interval in = medianInterval(rounds);
    const char* gap = *unit ? " " : "";
    char text[160];
    std::snprintf(text, sizeof text, ", median within %.*f–%.*f%s%s (95 %%)  (goal <= %.*f%s%s) %s", decimals, in.low,
                  decimals, in.high, gap, unit, decimals, goal, gap, unit, verdict(in, goal));
    return describe(summarize(rounds), unit, decimals) + text;
}

// Whether the rounds put the whole 95 % range of the median beyond the goal.
inline bool missedGoal(const std::vector<double>& rounds, double goal)
{
    return std::string(verdict(medianInterval(rounds), goal)) == "MISSED";
}

// Runs `rounds` rounds of two measurements, each returning its figure;
// the order alternates from round to round. Returns both series.
inline std::pair<std::vector<double>, std::vector<double>> interleave(int rounds, const std::function<double()>& a,
                                                                      const std::function<double()>& b)
{
    std::vector<double> first, second;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            first.push_back(a());
            second.push_back(b());
        } else {
            second.push_back(b());
            first.push_back(a());
        }
    }
    return {first, second};
}

} // namespace bench
