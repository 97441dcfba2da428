#pragma once

// Parameter records whose numbers JUCE writes long: JUCE 7 writes a double between 1e-5 and 1e-3
// with 19 or 20 decimals whatever the decimal places asked for (0.0005f is written
// 0.0005000000237487257), so every stored form must read such numbers back.

#include "engine/core/ParamKeys.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tvx::test
{
/** One record per value: every key set to it, then clamped into its range as every reader does. */
struct LongNumberRecord
{
    double value;
    ChainParams params;
};

inline std::vector<LongNumberRecord> longNumberRecords()
{
    std::vector<LongNumberRecord> records;
    for (const double value : { 5.0e-5, 0.0005, -0.0005, 0.25, 1.5, -3.2177, 440.123 })
    {
        auto params = ChainParams::defaults();
        for (const auto& field : fields())
            field.set (params, value);
        params.sanitize();
        records.push_back ({ value, params });
    }
    return records;
}

/** The longest run of digits in a text. */
inline int longestDigitRun (const juce::String& text)
{
    int longest = 0, run = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        run = p.isDigit() ? run + 1 : 0;
        longest = juce::jmax (longest, run);
    }
    return longest;
}

/** How many of the record's keys JUCE writes with more than 18 digits in a row. */
inline int keysWrittenLong (const ChainParams& params)
{
    int count = 0;
    for (const auto& [key, value] : paramsToMap (params))
        if (longestDigitRun (juce::JSON::toString (juce::var (value), true, 15)) > 18)
            ++count;
    return count;
}
} // namespace tvx::test
