// The one conversion of page values to integers: whatever a page sends (numbers beyond the
// int range, texts of long digit strings, NaN) gives a defined integer.
#include "suite/plugin/RequestValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr int most = std::numeric_limits<int>::max();
constexpr int least = std::numeric_limits<int>::min();

TEST (RequestValues, PageValuesBecomeIntegersWithinTheIntRange)
{
    const struct
    {
        juce::var value;
        int expected;
    } cases[] = {
        {900, 900},
        {900.9, 900},
        {-3.7, -3},
        {"1200", 1200},
        {" 7 ", 7},
        {"12abc", 12},
        {true, 1},
        {juce::var(), 0},
        {3.0e9, most},
        {-3.0e9, least},
        {1.0e300, most},
        {-1.0e300, least},
        {(juce::int64) 3000000000LL, most},
        {(juce::int64) -3000000000LL, least},
        {"3000000000", most},
        {"-99999999999999999999999", least},
        {"3e9", most},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {"nan", 0},
        {juce::var (juce::Array<juce::var>{1, 2}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ (deze::varToInt (c.value), c.expected) << c.value.toString();
}
} // namespace
