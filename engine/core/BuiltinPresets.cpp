/*
 * Builds the shipped voice presets as small edits on top of one shared set of factory defaults.
 * The first call to builtinPresets() runs buildTable(), which hands each row's texts and tweak
 * function to makeBuiltinPreset(); that starts from ChainParams::defaults(), applies the tweak and
 * sanitizes the result. A tweak writes only the fields in which its preset departs from the
 * defaults, so a change to the defaults reaches each preset that doesn't set that field. After the
 * first call the table is only read.
 */
#include "engine/core/BuiltinPresets.h"

namespace tvx
{
namespace
{
// Band 2 is the third band of the factory curve, the 350 Hz bell that most presets use
// to take boxiness out of the voice.
constexpr size_t boxBand = 2;

void naturalStudio (ChainParams& p)
{
    p.noise.level = 2;
    p.gate.thresholdDb = -48.0f;
    p.comp.thresholdDb = -20.0f;
    p.comp.ratio = 2.5f;
    p.comp.makeupDb = 2.5f;
    p.enhancer.presenceDb = 1.0f;
    p.enhancer.airDb = 1.0f;
    p.enhancer.warmthDb = 0.5f;
}

void deepBroadcast (ChainParams& p)
{
    // Lowered together with the bass boost below: a higher corner would take away the low end that
    // the boost is meant to bring out.
    p.highPass.freq = 70.0f;
    p.enhancer.bassDb = 3.0f;
    p.enhancer.warmthDb = 2.5f;
    p.enhancer.presenceDb = 2.0f;
    p.enhancer.saturation = 0.2f;
    p.enhancer.satType = 0;
    p.eq.bands[boxBand].gainDb = -2.0f;
    p.eq.bands[boxBand].q = 1.2f;
    p.comp.style = 1;
    p.comp.thresholdDb = -24.0f;
    p.comp.ratio = 4.0f;
    p.comp.attackMs = 5.0f;
    p.comp.releaseMs = 150.0f;
    p.comp.makeupDb = 5.0f;
    p.deEsser.thresholdDb = -32.0f;
}

void podcastPro (ChainParams& p)
{
    p.comp.thresholdDb = -24.0f;
    p.comp.ratio = 3.5f;
    p.comp.makeupDb = 4.0f;
    p.leveler.enabled = true;
    // Sets its own target level; streamingStudio and radioHost also switch the leveler on but keep
    // the default target.
    p.leveler.targetDb = -20.0f;
    p.enhancer.presenceDb = 2.0f;
    p.eq.bands[boxBand].gainDb = -1.5f;
    p.deEsser.maxReductionDb = 8.0f;
}

void gamingPro (ChainParams& p)
{
    p.highPass.freq = 120.0f;
    p.noise.level = 3;
    p.gate.thresholdDb = -40.0f;
    p.gate.minOpenMs = 18.0f;
    p.comp.style = 3;
    p.comp.thresholdDb = -20.0f;
    p.comp.ratio = 4.0f;
    p.comp.makeupDb = 4.0f;
    p.enhancer.presenceDb = 3.0f;
    // An explicit zero, not an omission: leaving the line out would keep whatever warmth the
    // defaults carry.
    p.enhancer.warmthDb = 0.0f;
    p.enhancer.bassDb = -2.0f;
    p.enhancer.airDb = 0.5f;
}

void streamingStudio (ChainParams& p)
{
    p.enhancer.presenceDb = 2.5f;
    p.enhancer.airDb = 2.0f;
    p.enhancer.exciter = 0.3f;
    p.comp.style = 1;
    p.comp.thresholdDb = -22.0f;
    p.comp.ratio = 3.5f;
    p.comp.makeupDb = 4.0f;
    p.leveler.enabled = true;
}

void warmVoice (ChainParams& p)
{
    p.enhancer.warmthDb = 3.5f;
    p.enhancer.bassDb = 2.0f;
    p.enhancer.airDb = 0.0f;
    p.enhancer.presenceDb = 0.5f;
    p.enhancer.saturation = 0.3f;
    p.enhancer.satType = 1;
    p.comp.style = 4;
    p.comp.thresholdDb = -22.0f;
    p.comp.ratio = 3.0f;
    p.deEsser.thresholdDb = -34.0f;
}

void crystalClear (ChainParams& p)
{
    p.highPass.freq = 100.0f;
    p.eq.bands[boxBand].gainDb = -2.5f;
    p.eq.bands[boxBand].q = 1.0f;
    p.enhancer.presenceDb = 3.5f;
    p.enhancer.warmthDb = 0.0f;
    p.enhancer.airDb = 3.0f;
    p.enhancer.exciter = 0.4f;
    p.comp.thresholdDb = -20.0f;
    p.comp.ratio = 3.0f;
    p.deEsser.thresholdDb = -32.0f;
    p.deEsser.maxReductionDb = 9.0f;
}

// The densest setting in the table: of the presets that set these fields, it has the lowest
// compressor threshold, the highest ratio, the shortest attack and release, and the largest makeup
// gain.
void radioHost (ChainParams& p)
{
    p.comp.style = 1;
    p.comp.thresholdDb = -28.0f;
    p.comp.ratio = 6.0f;
    p.comp.attackMs = 3.0f;
    p.comp.releaseMs = 100.0f;
    p.comp.makeupDb = 7.0f;
    p.comp.kneeDb = 4.0f;
    p.enhancer.bassDb = 2.5f;
    p.enhancer.warmthDb = 1.5f;
    p.enhancer.presenceDb = 2.5f;
    p.enhancer.airDb = 1.5f;
    p.enhancer.saturation = 0.15f;
    p.leveler.enabled = true;
}

void voiceover (ChainParams& p)
{
    p.highPass.freq = 75.0f;
    p.noise.level = 2;
    p.gate.thresholdDb = -50.0f;
    p.comp.style = 0;
    p.comp.thresholdDb = -22.0f;
    p.comp.ratio = 2.5f;
    p.enhancer.presenceDb = 1.5f;
    p.enhancer.airDb = 1.5f;
    p.eq.bands[boxBand].gainDb = -1.0f;
}

// Touches only the clean-up stages (high-pass, noise, hum, gate); compressor, equalizer and
// enhancer stay at the defaults.
void quietRoom (ChainParams& p)
{
    p.highPass.freq = 110.0f;
    p.noise.level = 3;
    p.hum.enabled = true;
    p.gate.thresholdDb = -38.0f;
    p.gate.minOpenMs = 20.0f;
    p.gate.holdMs = 220.0f;
}

// The counterpart of radioHost: the highest threshold and lowest ratio of the presets that set
// them, with slow times and a wide knee.
void softVocal (ChainParams& p)
{
    p.comp.style = 4;
    p.comp.thresholdDb = -18.0f;
    p.comp.ratio = 2.0f;
    p.comp.attackMs = 15.0f;
    p.comp.releaseMs = 250.0f;
    p.comp.kneeDb = 10.0f;
    p.comp.makeupDb = 2.0f;
    p.enhancer.presenceDb = 0.5f;
    p.enhancer.airDb = 0.5f;
    p.enhancer.warmthDb = 1.5f;
    p.gate.thresholdDb = -50.0f;
    p.gate.holdMs = 320.0f;
    p.deEsser.maxReductionDb = 5.0f;
}

// Changes nothing, so its preset is the sanitized defaults.
void factoryDefaults (ChainParams&) {}

std::vector<BuiltinPreset> buildTable()
{
    std::vector<BuiltinPreset> t;
    // Matches the number of rows below, so the vector never reallocates while filling; a further
    // row would still work, at the cost of a regrowth.
    t.reserve (12);
    // Row order is the order callers see. The descriptions hold umlauts, so this file must stay
    // UTF-8.
    t.push_back (makeBuiltinPreset ("natural-studio", "Natural Studio", "Klar, ausgewogen und natürlich.", naturalStudio));
    t.push_back (makeBuiltinPreset ("deep-broadcast", "Deep Broadcast", "Voll, warm, kräftig und radiotauglich.", deepBroadcast));
    t.push_back (makeBuiltinPreset ("podcast-pro", "Podcast Professional", "Konstante Lautstärke und hohe Verständlichkeit.", podcastPro));
    t.push_back (makeBuiltinPreset ("gaming-pro", "Gaming Pro", "Deutlich, direkt, ohne starke Nebengeräusche.", gamingPro));
    t.push_back (makeBuiltinPreset ("streaming-studio", "Streaming Studio", "Präsente Stimme für Livestreams.", streamingStudio));
    t.push_back (makeBuiltinPreset ("warm-voice", "Warm Voice", "Mehr Wärme und Körper.", warmVoice));
    t.push_back (makeBuiltinPreset ("crystal-clear", "Crystal Clear", "Besonders deutliche Artikulation.", crystalClear));
    t.push_back (makeBuiltinPreset ("radio-host", "Radio Host", "Verdichteter Broadcast-Sound.", radioHost));
    t.push_back (makeBuiltinPreset ("voiceover", "Voiceover", "Natürlich, sauber und professionell.", voiceover));
    t.push_back (makeBuiltinPreset ("quiet-room", "Quiet Room", "Stärkere Geräuschreduzierung für laute Umgebungen.", quietRoom));
    t.push_back (makeBuiltinPreset ("soft-vocal", "Soft Vocal", "Sanfte, wenig aggressive Dynamikbearbeitung.", softVocal));
    t.push_back (makeBuiltinPreset ("custom-studio", "Custom Studio", "Ausgangspunkt für dein eigenes Profil.", factoryDefaults));
    return t;
}
} // namespace

BuiltinPreset makeBuiltinPreset (const char* id, const char* name, const char* description, PresetTweak tweak)
{
    BuiltinPreset preset;
    // Constructing a std::string from a null pointer is undefined, so null texts become empty
    // ones.
    preset.id = id != nullptr ? id : "";
    preset.name = name != nullptr ? name : "";
    preset.description = description != nullptr ? description : "";
    preset.params = ChainParams::defaults();

    // A null tweak is allowed and gives the same parameters as factoryDefaults.
    if (tweak != nullptr)
        tweak (preset.params);

    // Must follow the tweak, so that the values it wrote are sanitized too; the stored parameters
    // may therefore differ from a tweak's literals.
    preset.params.sanitize();
    return preset;
}

const std::vector<BuiltinPreset>& builtinPresets()
{
    // Initialized once, even if several threads make the first call together; later calls return
    // the same object, so references to its entries stay valid while the program runs.
    static const std::vector<BuiltinPreset> table = buildTable();
    return table;
}

} // namespace tvx
