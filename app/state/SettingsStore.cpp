#include "app/state/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

namespace tvx
{
SettingsLock::SettingsLock (const juce::File& settingsFile, int timeoutMs)
{
    const auto path = settingsFile.getFullPathName() + ".lock";
    settingsFile.getParentDirectory().createDirectory();
    fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    // Saves take milliseconds; a holder that does not let go within the time-out is treated as
    // a failed save (tried again at the next one), never as a reason to hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

SettingsLock::~SettingsLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}

namespace
{
/** Deepest element nesting accepted before JUCE's recursive XML parser sees the text; the file
    the program writes has two levels. */
constexpr int maxXmlNesting = 64;

bool xmlNestingWithinLimit (const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (previous == '<' && c != '/' && c != '?' && c != '!')
        {
            if (++depth > maxXmlNesting)
                return false;
        }
        else if ((previous == '<' && c == '/') || (previous == '/' && c == '>'))
            --depth;
        previous = c;
    }
    return true;
}

const std::regex& temporaryNamesInDataFolder()
{
    // XmlElement::writeTo and FileLogger's trimming: "<stem>_temp<hex>.<ext>" (hidden or not);
    // replaceWithText: the same, hidden; the account files: mkostemp's ".<name>.XXXXXX".
    static const std::regex names ("^(\\.?Tessavox Pro_temp[0-9a-f]{1,8}[0-9]*\\.settings"
                                   "|\\.?tessavox_temp[0-9a-f]{1,8}[0-9]*\\.log"
                                   "|\\.cloud_sync_state_temp[0-9a-f]{1,8}[0-9]*\\.json"
                                   "|\\.account\\.(dat|key)\\.[A-Za-z0-9]{6})$");
    return names;
}

const std::regex& temporaryNamesInPresetsFolder()
{
    // Hidden files are not presets (the list skips them, and names never start with a dot).
    static const std::regex names ("^\\..+_temp[0-9a-f]{1,8}[0-9]*\\.tvxpreset$");
    return names;
}

int removeMatching (const juce::File& folder, const std::regex& names)
{
    int removed = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = file.getFileName().toStdString();
        if (! std::regex_match (name, names))
            continue;
        struct stat info;
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            continue;
        if (::unlink (file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }
    return removed;
}
} // namespace

SettingsCheck checkSettingsFile (const juce::File& file, const SettingsReader& reader)
{
    SettingsCheck check;
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
        return check; // missing

    check.result = SettingsCheck::Result::unreadable;
    juce::MemoryBlock bytes;
    switch (reader != nullptr ? reader (file, bytes) : FileRead::failed)
    {
        case FileRead::ok:
            break;
        case FileRead::missing:
            check.result = SettingsCheck::Result::missing;
            return check;
        case FileRead::notRegular:
            check.reason = "keine normale Datei";
            return check;
        case FileRead::tooLarge:
            check.reason = juce::String::fromUTF8 ("zu groß");
            return check;
        case FileRead::failed:
            check.reason = "nicht lesbar";
            return check;
    }

    const auto text = textFromUntrustedBytes (bytes.getData(), bytes.getSize());
    if (text.isEmpty())
    {
        check.reason = bytes.isEmpty() ? "leer" : "kein UTF-8-Text";
        return check;
    }
    if (! xmlNestingWithinLimit (text) || juce::parseXMLIfTagMatches (text, "PROPERTIES") == nullptr)
    {
        check.reason = juce::String::fromUTF8 ("keine gültige Einstellungsdatei");
        return check;
    }
    check.result = SettingsCheck::Result::ok;
    return check;
}

juce::File moveSettingsFileAside (const juce::File& file, juce::Time now)
{
    auto target = file.getSiblingFile (file.getFileName() + ".unlesbar-" + now.formatted ("%Y%m%d-%H%M%S"));
    if (target.exists())
        target = target.getNonexistentSibling (false);
    // rename(2) moves a file or a folder alike and never replaces anything here: the target
    // does not exist.
    if (::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return {};
    return target;
}

int removeStaleTemporaryFiles (const juce::File& dataFolder, const juce::File& presetsFolder)
{
    int removed = 0;
    if (dataFolder.isDirectory())
        removed += removeMatching (dataFolder, temporaryNamesInDataFolder());
    if (presetsFolder.isDirectory())
        removed += removeMatching (presetsFolder, temporaryNamesInPresetsFolder());
    return removed;
}

juce::PropertiesFile::Options settingsFileOptions (bool doNotSave)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tessavox Pro";
    options.folderName = "Tessavox Pro";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = doNotSave;
    // No save on JUCE's own timer: the owner saves from its 1 s timer under the SettingsLock.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

bool storeSettingUnderLock (const juce::File& file, const juce::String& key, const juce::String& value)
{
    SettingsLock lock (file);
    if (! lock.isLocked())
        return false;

    // Read fresh under the lock: whatever the running program saved stays, only this key changes.
    if (checkSettingsFile (file, [] (const juce::File& f, juce::MemoryBlock& b)
                           { return readFileBounded (f, b); })
            .result
        == SettingsCheck::Result::unreadable)
        return false;

    juce::PropertiesFile fresh (file, settingsFileOptions (false));
    if (! fresh.isValidFile())
        return false;
    fresh.setValue (key, value);
    const bool saved = fresh.save();
    fresh.setNeedsToBeSaved (false); // never a second try outside the lock
    return saved;
}
} // namespace tvx
