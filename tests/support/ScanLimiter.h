#pragma once

// The look-ahead limiter written the plain way: every sample scans the whole window of L
// required gains for its minimum. The real limiter finds the same minima with an ascending
// queue; the tests prove both give bit-identical output, and the benchmark compares speed.

#include "engine/core/ChainParams.h"
#include "engine/core/DspPrimitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvx::test
{
class ScanLimiter
{
public:
    void prepare (double rate, float maxLookaheadMs)
    {
        sampleRate = rate;
        maxLookahead = std::max (static_cast<int> (std::ceil (maxLookaheadMs * 0.001 * rate)) + 1, 2);
        delay.assign (static_cast<size_t> (maxLookahead) + 1, 0.0f);
        required.assign (delay.size(), 1.0f);
        minimum.assign (delay.size(), 1.0f);
        releaseCoeff = onePoleCoefficientMs (rate, 60.0);
        lookahead = std::clamp (lookahead, 1, maxLookahead);
        reset();
    }

    void setParams (const LimiterParams& p)
    {
        enabled = p.enabled;
        ceiling = decibelsToGain (ranges::limiterCeilingDb.clamp (p.ceilingDb));
        releaseCoeff = onePoleCoefficientMs (sampleRate, std::max (p.releaseMs, 5.0f));
        const int l = std::clamp (static_cast<int> (std::round (p.lookaheadMs * 0.001 * sampleRate)), 1, maxLookahead);
        if (l != lookahead)
        {
            lookahead = l;
            reset();
        }
    }

    void reset()
    {
        std::fill (delay.begin(), delay.end(), 0.0f);
        std::fill (required.begin(), required.end(), 1.0f);
        std::fill (minimum.begin(), minimum.end(), 1.0f);
        pos = 0;
        gain = 1.0f;
        sum = lookahead;
    }

    float process (float x)
    {
        if (! enabled)
            return x;
        const int n = maxLookahead + 1;
        const auto at = [n] (int i)
        { return static_cast<size_t> (((i % n) + n) % n); };

        pos = (pos + 1) % n;
        delay[at (pos)] = x;
        required[at (pos)] = std::abs (x) > ceiling ? ceiling / std::abs (x) : 1.0f;

        // The window pos - L + 1 .. pos, scanned as one or two contiguous runs of the ring.
        float m = required[at (pos)];
        const int first = pos - lookahead + 1;
        for (int i = std::max (first, 0); i < pos; ++i)
            m = std::min (m, required[static_cast<size_t> (i)]);
        for (int i = first + n; i < n; ++i)
            m = std::min (m, required[static_cast<size_t> (i)]);

        sum += static_cast<double> (m) - static_cast<double> (minimum[at (pos - lookahead)]);
        minimum[at (pos)] = m;
        if (pos == 0)
        {
            sum = 0.0;
            for (int k = 0; k < lookahead; ++k)
                sum += minimum[at (-k)];
        }

        const auto a = static_cast<float> (sum / lookahead);
        gain = gain > a ? a : (1.0f - releaseCoeff) * a + releaseCoeff * gain;

        float y = gain * delay[at (pos - lookahead + 1)];
        if (std::abs (y) > ceiling)
            y = std::copysign (ceiling, y);
        return y;
    }

    float gain = 1.0f;
    int lookahead = 72;

private:
    double sampleRate = 48000.0;
    bool enabled = true;
    float ceiling = 1.0f, releaseCoeff = 0.0f;
    int maxLookahead = 2, pos = 0;
    double sum = 0.0;
    std::vector<float> delay, required, minimum;
};
} // namespace tvx::test
