// libFuzzer target for the preset-file reader: files in the presets folder and files chosen for
// import are untrusted, and so are microphone profiles that come back from a backup or the
// cloud. The input is read as a preset file for the list and for import, and as a microphone
// profile. Never a crash, a hang or an unbounded allocation.

#include "app/presets/PresetFile.h"
#include "app/state/MicProfile.h"
#include "app/state/ParamsJson.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = tvx::textFromUntrustedBytes (data, size);

    tvx::PresetEntry entry;
    if (tvx::readPresetEntry (text, entry))
    {
        // Whatever the file says, the parameters are in range.
        auto clamped = entry.params;
        clamped.sanitize();
        require (std::memcmp (&clamped, &entry.params, sizeof (clamped)) == 0);
    }

    const auto importable = tvx::readImportablePreset (text);
    if (tvx::isJsonObject (importable))
    {
        require (importable["params"].getDynamicObject()->getProperties().size() == 111);
        tvx::toMultiLineJson (importable);
    }

    if (const auto profile = tvx::MicProfile::fromJsonText (text))
    {
        require ((int) profile->noiseProfile.size() <= tvx::maxNoiseProfileBins);
        for (const auto bin : profile->noiseProfile)
            require (std::isfinite (bin) && bin >= 0.0f);
        tvx::MicProfile::fromJsonText (profile->toJsonText());
    }
    return 0;
}
