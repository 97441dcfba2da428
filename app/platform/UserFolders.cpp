/*
 * Resolves user folders from ~/.config/user-dirs.dirs through a size-limited reader, and shields
 * JUCE's own lookups from a file that reader refuses. resolveUserFolder and juceMayReadUserDirs
 * share the same path and limit, so both judge the file alike. withUserDirsKeptFromJuce uses that
 * verdict to decide whether HOME is swapped during the call.
 */
#include "app/platform/UserFolders.h"

#include "base/UntrustedData.h"

#include <cstdlib>
#include <string>

namespace tvx::platform
{
namespace
{
// The file has a dozen short lines; 64 KB is far beyond any real one.
constexpr size_t userDirsLimit = 64 * 1024;

juce::File userDirsFile() { return juce::File ("~/.config/user-dirs.dirs"); }
} // namespace

juce::File resolveUserFolder (const char* key, const char* fallback)
{
    juce::MemoryBlock bytes;
    if (readFileBounded (userDirsFile(), bytes, userDirsLimit) == FileRead::ok)
    {
        // As JUCE reads it: the first line starting with the key that names a folder.
        for (const auto& entry : juce::StringArray::fromLines (textFromUntrustedBytes (bytes.getData(), bytes.getSize())))
        {
            const auto line = entry.trimStart();
            if (! line.startsWith (key))
                continue;
            // The text after "=" is trimmed before the quotes go: XDG_DOCUMENTS_DIR="$HOME/Docs"
            // with the home /home/u gives /home/u/Docs. A line whose folder does not exist is
            // passed over, and a later matching line may still win.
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
bool juceMayReadUserDirs()
{
    juce::MemoryBlock bytes;
    const auto read = readFileBounded (userDirsFile(), bytes, userDirsLimit);
    return read == FileRead::ok || read == FileRead::missing;
}

void withUserDirsKeptFromJuce (const std::function<void()>& call)
{
    if (juceMayReadUserDirs())
    {
        call();
        return;
    }
    struct HomeBack
    {
        ~HomeBack()
        {
            if (had)
                ::setenv ("HOME", home.c_str(), 1);
            else
                ::unsetenv ("HOME");
        }
        bool had = false;
        std::string home;
    } back;
    // The pointer from getenv may become invalid once setenv runs, so the value is copied into
    // `back` first. An unset HOME leaves `had` false and is unset again afterwards, not set to an
    // empty text.
    if (const char* home = std::getenv ("HOME"))
    {
        back.had = true;
        back.home = home;
    }
    ::setenv ("HOME", "/dev/null", 1);
    call();
}
} // namespace tvx::platform
