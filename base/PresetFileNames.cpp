#include "base/PresetFileNames.h"

#include "base/UntrustedData.h"

namespace tvx
{
namespace
{
bool holdsSameName (const juce::File& file, const std::function<bool (const juce::String&)>& isSameName)
{
    if (! file.existsAsFile())
        return false;
    const auto parsed = parseUntrustedJson (loadUntrustedTextFile (file));
    return isJsonObject (parsed) && isSameName (parsed["name"].toString());
}
} // namespace

juce::File firstFreePresetFile (const juce::File& wanted)
{
    if (! wanted.exists())
        return wanted;
    return wanted.getNonexistentSibling (false);
}

juce::File presetFileForName (const juce::File& wanted, const std::function<bool (const juce::String& storedName)>& isSameName)
{
    if (holdsSameName (wanted, isSameName))
        return wanted;

    // The preset may sit under a free name it took earlier (Bass2.tvxpreset for "~Bass"), also
    // when the name's own file has gone since.
    auto files = wanted.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*" + wanted.getFileExtension());
    files.sort();
    for (const auto& file : files)
        if (file != wanted && holdsSameName (file, isSameName))
            return file;
    return firstFreePresetFile (wanted);
}
} // namespace tvx
