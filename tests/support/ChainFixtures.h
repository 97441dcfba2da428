#pragma once

// Chain parameter records for tests that need the voice chain out of the way.

#include "engine/core/ChainParams.h"

namespace tvx::test
{
/** Every stage off, no suppression, unity gains: the chain must be a wire. Starts from the
    member defaults, so the equaliser has no bands either (its master switch is off anyway). */
inline ChainParams bypassed()
{
    ChainParams p;
    p.highPass.enabled = false;
    p.hum.enabled = false;
    p.noise.level = 0;
    p.gate.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.leveler.enabled = false;
    p.limiter.enabled = false;
    return p;
}

/** Everything but the output gain switched off: the chain is a plain gain. */
inline ChainParams plainGain (float gainDb)
{
    auto p = bypassed();
    p.output.gainDb = gainDb;
    return p;
}
} // namespace tvx::test
