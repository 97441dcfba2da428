/*
 * Turns one microphone's remembered values into a single line of JSON and back, and derives the
 * settings key they are stored under. Writing hands the parameters to paramsToJson and the bins to
 * formatNoiseProfileText; reading parses the text and lets fromJson take each member separately.
 * An unusable noise profile costs only the bins, while anything that is not a JSON object yields
 * no profile.
 */
#include "app/state/MicProfile.h"

#include "app/state/ParamsJson.h"

#include <cmath>
#include <limits>

namespace tvx
{
// Profiles already saved sit under this exact text, and countMicProfiles looks for its prefix, so
// a changed format would orphan them.
juce::String profileKeyFor (const juce::String& deviceName)
{
    return "profile_" + juce::String::toHexString ((juce::int64) (juce::uint64) deviceName.hashCode64()).toLowerCase();
}

juce::String formatNoiseProfileText (const std::vector<float>& bins)
{
    juce::String text;
    text.preallocateBytes (bins.size() * 10);
    for (size_t i = 0; i < bins.size(); ++i)
    {
        if (i > 0)
            text << ",";
        // Fixed notation loses what lies below six decimals: 0.0000004 is stored as 0.000000 and
        // comes back as 0.
        text << juce::String ((double) bins[i], 6, false);
    }
    return text;
}

std::optional<std::vector<float>> parseNoiseProfileText (const juce::String& text)
{
    std::vector<float> bins;
    auto rest = text.getCharPointer();
    while (! rest.isEmpty())
    {
        auto end = rest;
        while (! end.isEmpty() && *end != ',')
            ++end;
        const juce::String piece (rest, end);
        if (piece.isNotEmpty())
        {
            // More bins than the suppressor has, or a value that is not finite or negative
            // (JUCE reads "nan", "inf" and overflowing exponents), would break the suppressor's
            // noise estimate and silence the voice: such a profile is not used at all.
            if ((int) bins.size() >= maxNoiseProfileBins)
                return std::nullopt;
            const double value = numberFromText (piece);
            // 1e39 is finite as a double but beyond the largest float, about 3.4e38, and
            // converting it would be undefined, hence the upper bound before the cast.
            if (! std::isfinite (value) || value < 0.0 || value > (double) std::numeric_limits<float>::max())
                return std::nullopt;
            bins.push_back ((float) value);
        }
        rest = end;
        // Steps over the comma, so "0.5,,0.25" gives two bins and a trailing comma adds none.
        if (! rest.isEmpty())
            ++rest;
    }
    return bins;
}

juce::String MicProfile::toJsonText() const
{
    auto* object = new juce::DynamicObject();
    juce::var holder (object);
    object->setProperty ("mic", mic);
    object->setProperty ("params", paramsToJson (params));
    object->setProperty ("preset", preset);
    object->setProperty ("modified", modified);
    object->setProperty ("noiseFloor", (double) noiseFloor);
    object->setProperty ("noiseRate", noiseRate);
    object->setProperty ("noiseProfile", formatNoiseProfileText (noiseProfile));
    return toSingleLineJson (holder);
}

std::optional<MicProfile> MicProfile::fromJsonText (const juce::String& text, bool* noiseProfileRejected)
{
    if (noiseProfileRejected != nullptr)
        *noiseProfileRejected = false;
    if (text.isEmpty())
        return std::nullopt;
    return fromJson (parseUntrustedJson (text), noiseProfileRejected);
}

std::optional<MicProfile> MicProfile::fromJson (const juce::var& parsed, bool* noiseProfileRejected)
{
    if (noiseProfileRejected != nullptr)
        *noiseProfileRejected = false;
    if (! isJsonObject (parsed))
        return std::nullopt;

    MicProfile profile;
    // A missing member reads as a void var, which becomes an empty text, false or 0; an absent
    // noise profile is therefore an empty one, not a rejected one.
    profile.mic = parsed["mic"].toString();
    profile.params = paramsFromJson (parsed["params"]);
    profile.preset = parsed["preset"].toString();
    profile.modified = (bool) parsed["modified"];
    profile.noiseFloor = (float) (double) parsed["noiseFloor"];
    if (! std::isfinite (profile.noiseFloor))
        profile.noiseFloor = 0.0f;
    profile.noiseRate = (double) parsed["noiseRate"];
    if (auto bins = parseNoiseProfileText (parsed["noiseProfile"].toString()))
        profile.noiseProfile = std::move (*bins);
    else if (noiseProfileRejected != nullptr)
        *noiseProfileRejected = true;
    return profile;
}
} // namespace tvx
