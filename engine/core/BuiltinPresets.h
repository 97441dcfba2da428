#pragma once

#include "engine/core/ChainParams.h"

#include <string>
#include <vector>

namespace tvx
{
/** One preset shipped with the program. Texts are UTF-8. */
struct BuiltinPreset
{
    std::string id; // stable lower-case identifier with hyphens
    std::string name; // display name; user presets may not take it
    std::string description; // German one-line description
    ChainParams params; // already sanitized
};

/** Changes a factory-default record into one preset's parameters. */
using PresetTweak = void (*) (ChainParams&);

/** Factory defaults, changed by the tweak, sanitized, with the given texts. */
BuiltinPreset makeBuiltinPreset (const char* id, const char* name, const char* description, PresetTweak tweak);

/** The twelve shipped presets in their fixed order; built on first use (thread-safe), read-only. */
const std::vector<BuiltinPreset>& builtinPresets();

} // namespace tvx
