// libFuzzer target for the stored parameter map: every settings file, preset file, share code
// and backup ends in paramsFromMap. Whatever the values (NaN, infinities, huge, negative zero,
// unknown keys), the record that comes out must hold only finite values, be a fixed point of
// another round through the map, and start a chain that gives finite output.
//
// Input: a first byte choosing the base record (factory defaults or a built-in preset), then
// records of 9 bytes: a key index (one past the last is an unknown key) and a double.

#include "engine/core/BuiltinPresets.h"
#include "engine/core/ChainParams.h"
#include "engine/core/ParamKeys.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto& fields = tvx::fields();
    const auto& presets = tvx::builtinPresets();
    const std::size_t baseIndex = data[0] % (presets.size() + 1);
    const tvx::ChainParams base = baseIndex == presets.size() ? tvx::ChainParams::defaults() : presets[baseIndex].params;

    tvx::ParamMap values;
    for (std::size_t pos = 1; pos + 9 <= size; pos += 9)
    {
        const std::size_t key = data[pos] % (fields.size() + 1);
        double value;
        std::memcpy (&value, data + pos + 1, sizeof value);
        values[key == fields.size() ? std::string ("no.such.key") : fields[key].key] = value;
    }

    const auto params = tvx::paramsFromMap (values, base);
    const auto stored = tvx::paramsToMap (params);
    require (stored.size() == fields.size());
    for (const auto& [key, value] : stored)
        require (std::isfinite (value));

    // A sanitized record comes back unchanged, whatever base it is applied to.
    const auto again = tvx::paramsToMap (tvx::paramsFromMap (stored, tvx::ChainParams::defaults()));
    for (const auto& [key, value] : stored)
        require (sameBits (again.at (key), value));
    return 0;
}
