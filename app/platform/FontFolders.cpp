#include "app/platform/FontFolders.h"

#include "base/UntrustedData.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace tvx::platform
{
namespace
{
/** The folders as JUCE 7.0.5 lists them (FTTypefaceList::getDefaultFontDirectories). */
juce::StringArray juceFontFolders()
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), ";,", "");
    folders.removeEmptyStrings (true);
    if (! folders.isEmpty())
        return folders;

    // The system's own fonts.conf: JUCE takes the first that parses, and its <dir> children.
    for (const char* path : { "/etc/fonts/fonts.conf", "/usr/share/fonts/fonts.conf", "/usr/local/etc/fonts/fonts.conf",
                              "/usr/share/defaults/fonts/fonts.conf" })
    {
        const auto xml = juce::parseXML (loadUntrustedTextFile (juce::File (path)));
        if (xml == nullptr)
            continue;
        for (auto* dir : xml->getChildWithTagNameIterator ("dir"))
        {
            auto folder = dir->getAllSubText().trim();
            if (folder.isEmpty())
                continue;
            if (dir->getStringAttribute ("prefix") == "xdg")
            {
                auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
                if (dataHome.trimStart().isEmpty())
                    dataHome = "~/.local/share";
                folder = juce::File (dataHome).getChildFile (folder).getFullPathName();
            }
            folders.add (folder);
        }
        break;
    }
    return folders;
}

bool hasFontName (const char* name)
{
    // As JUCE asks: File::hasFileExtension ("ttf;pfb;pcf;otf"), which ignores case.
    return juce::File (juce::String::fromUTF8 (name)).hasFileExtension ("ttf;pfb;pcf;otf");
}

/** Walks a tree as JUCE's scan does (links followed); empty when it may be scanned, else why not. */
class TreeCheck
{
public:
    juce::String check (const std::string& folder)
    {
        struct stat info;
        if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return {}; // nothing to scan there
        return walk (folder, info, 0);
    }

private:
    juce::String walk (const std::string& folder, const struct stat& info, int depth)
    {
        if (depth > maxFontTreeDepth)
            return juce::String::fromUTF8 ("mehr als ") + juce::String (maxFontTreeDepth) + juce::String::fromUTF8 (" Ordnerebenen");
        for (const auto& [device, inode] : path)
            if (device == info.st_dev && inode == info.st_ino)
                return juce::String::fromUTF8 ("ein Ordner-Link führt zurück: ") + juce::String::fromUTF8 (folder.c_str());
        path.emplace_back (info.st_dev, info.st_ino);

        juce::String why;
        if (auto* dir = ::opendir (folder.c_str()))
        {
            while (why.isEmpty())
            {
                const auto* entry = ::readdir (dir);
                if (entry == nullptr)
                    break;
                const std::string name (entry->d_name);
                if (name == "." || name == "..")
                    continue;
                if (++entries > maxFontTreeEntries)
                {
                    why = juce::String::fromUTF8 ("mehr als ") + juce::String (maxFontTreeEntries) + juce::String::fromUTF8 (" Einträge");
                    break;
                }
                const auto full = folder + "/" + name;
                struct stat target;
                if (::stat (full.c_str(), &target) != 0)
                    continue; // a link to nothing: FreeType fails on it at once
                if (S_ISDIR (target.st_mode))
                    why = walk (full, target, depth + 1);
                else if (hasFontName (entry->d_name) && ! S_ISREG (target.st_mode))
                    why = juce::String::fromUTF8 ("keine reguläre Datei: ") + juce::String::fromUTF8 (full.c_str());
            }
            ::closedir (dir);
        }
        path.pop_back();
        return why;
    }

    std::vector<std::pair<dev_t, ino_t>> path; // the folders from the tree's top to here
    int entries = 0;
};
} // namespace

FontFolders findFontFolders()
{
    FontFolders found;
    for (const auto& name : juceFontFolders())
    {
        // Where JUCE's scan looks for it.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (name).getFullPathName();
        auto why = folder.containsAnyOf (";,") ? juce::String::fromUTF8 ("Name mit \";\" oder \",\"")
                                               : TreeCheck().check (folder.toStdString());
        if (why.isEmpty())
            found.safe.addIfNotAlreadyThere (folder);
        else
            found.leftOut.add (juce::String::fromUTF8 ("Schriftordner übergangen (") + why + "): " + folder);
    }
    return found;
}

juce::StringArray keepFontScanToSafeFolders()
{
    const auto found = findFontFolders();
    // Nothing left out: the environment stays as it is.
    if (found.leftOut.isEmpty())
        return found.leftOut;
    // Nothing left at all: an empty list would send JUCE back to fonts.conf and its unsafe
    // folders, so it gets a path that is no folder and that nobody can make one. Its scan
    // finds nothing there and ends; texts then have no font, but the program starts.
    ::setenv ("JUCE_FONT_PATH", found.safe.isEmpty() ? noFontFolder : found.safe.joinIntoString (";").toRawUTF8(), 1);
    return found.leftOut;
}
} // namespace tvx::platform
