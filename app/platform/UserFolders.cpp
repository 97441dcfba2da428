#include "app/platform/UserFolders.h"

#include "base/UntrustedData.h"

namespace tvx::platform
{
juce::File resolveUserFolder (const char* key, const char* fallback)
{
    // The file has a dozen short lines; 64 KB is far beyond any real one.
    juce::MemoryBlock bytes;
    if (readFileBounded (juce::File ("~/.config/user-dirs.dirs"), bytes, 64 * 1024) == FileRead::ok)
    {
        // As JUCE reads it: the first line starting with the key that names a folder.
        for (const auto& entry : juce::StringArray::fromLines (textFromUntrustedBytes (bytes.getData(), bytes.getSize())))
        {
            const auto line = entry.trimStart();
            if (! line.startsWith (key))
                continue;
            const juce::File folder (line.replace ("$HOME", juce::File ("~").getFullPathName())
                                         .fromFirstOccurrenceOf ("=", false, false)
                                         .trim()
                                         .unquoted());
            if (folder.isDirectory())
                return folder;
        }
    }
    return juce::File (fallback);
}

juce::File getUserDocumentsFolder() { return resolveUserFolder ("XDG_DOCUMENTS_DIR", "~/Documents"); }

juce::File getUserApplicationDataFolder() { return resolveUserFolder ("XDG_CONFIG_HOME", "~/.config"); }
} // namespace tvx::platform
