#include "app/state/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
/** Follows a document the way JUCE's XmlDocument reads it (7.0.5: the same character steps,
    the same skipping of blanks, comments and processing instructions, the same end of a tag), so
    the depth counted is the depth its recursive parser would reach. Only the forms a settings
    file takes pass: anything the parser would report as an error, read differently after an
    error, take from elsewhere (a DOCTYPE, whose entities may name any file or refer to
    themselves) or go round in circles on (a processing instruction before text inside an
    element) is refused before the parser sees it. */
class XmlWalk
{
public:
    explicit XmlWalk (const juce::String& text)
        : p (text.getCharPointer()) {}

    bool documentWithinLimits()
    {
        if (! skipBlanks() || *p != '<' || p.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return false;
        bool closed = false;
        if (! openTag (closed))
            return false;
        // What follows the root element is never read.
        for (int depth = closed ? 0 : 1; depth > 0;)
        {
            const auto beforeBlanks = p;
            bool instruction = false;
            if (! skipBlanks (&instruction) || *p == 0)
                return false;

            if (*p == '<')
            {
                if (p[1] == '/')
                {
                    // The parser closes the open element at any close tag, whatever its name.
                    const auto end = p.indexOf ((juce::juce_wchar) '>');
                    if (end < 0)
                        return false;
                    p += end + 1;
                    --depth;
                }
                else if (p[1] == '!' && (p + 2).compareUpTo (juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    p += 9;
                    const auto end = p.indexOf (juce::CharPointer_ASCII ("]]>"));
                    if (end < 0)
                        return false;
                    p += end + 3;
                }
                else
                {
                    if (depth >= maxXmlNesting || ! openTag (closed))
                        return false;
                    depth += closed ? 0 : 1;
                }
                continue;
            }

            // Text: the parser goes back to before the blanks and reads on to the next tag; a
            // processing instruction it skipped on the way would stop it there for ever.
            if (instruction)
                return false;
            p = beforeBlanks;
            for (;;)
            {
                const auto c = *p;
                if (c == '<')
                {
                    if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                    {
                        if (! skipComment())
                            return false;
                        continue;
                    }
                    break;
                }
                if (c == 0 || (c == '&' && ! skipEntity()))
                    return false;
                if (c != '&')
                    ++p;
            }
        }
        return true;
    }

private:
    /** The parser's own table of name characters. */
    static bool isNameCharacter (juce::juce_wchar c)
    {
        static const juce::uint32 legal[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
        if (c < 160)
            return (legal[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipName()
    {
        while (isNameCharacter (*p))
            ++p;
    }

    /** At "<!--". */
    bool skipComment()
    {
        p += 4;
        const auto end = p.indexOf (juce::CharPointer_ASCII ("-->"));
        if (end < 0)
            return false;
        p += end + 3;
        return true;
    }

    /** Blanks, comments and processing instructions; false when one of these is not closed. */
    bool skipBlanks (bool* instruction = nullptr)
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();
            if (*p != '<')
                return true;
            if (p[1] == '!' && p[2] == '-' && p[3] == '-')
            {
                if (! skipComment())
                    return false;
            }
            else if (p[1] == '?')
            {
                p += 2;
                const auto end = p.indexOf (juce::CharPointer_ASCII ("?>"));
                if (end < 0)
                    return false;
                p += end + 2;
                if (instruction != nullptr)
                    *instruction = true;
            }
            else
                return true;
        }
    }

    /** At "&": the five named entities and numeric ones only. Any other name the parser looks
        up up to the next ";" anywhere ahead, and one starting with "<" it parses as elements. */
    bool skipEntity()
    {
        ++p;
        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (name);
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;
        int digits = 0;
        if (*p == 'x' || *p == 'X')
        {
            ++p;
            for (; juce::CharacterFunctions::getHexDigitValue (*p) >= 0; ++p)
                if (++digits > 8)
                    return false;
        }
        else
        {
            for (; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 12)
                    return false;
        }
        if (digits == 0 || *p != ';')
            return false;
        ++p;
        return true;
    }

    /** At "<" of an element: its name and attributes up to ">" or "/>" (`closed`). */
    bool openTag (bool& closed)
    {
        ++p;
        if (! isNameCharacter (*p) && (! skipBlanks() || ! isNameCharacter (*p)))
            return false;
        skipName();
        for (;;)
        {
            if (! skipBlanks())
                return false;
            const auto c = *p;
            if (c == '/' && p[1] == '>')
            {
                p += 2;
                closed = true;
                return true;
            }
            if (c == '>')
            {
                ++p;
                closed = false;
                return true;
            }
            if (! isNameCharacter (c))
                return false;
            skipName();
            if (! skipBlanks() || *p != '=')
                return false;
            ++p;
            if (! skipBlanks())
                return false;
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;
            for (;;)
            {
                const auto v = *p;
                if (v == quote)
                {
                    ++p;
                    break;
                }
                if (v == 0 || (v == '&' && ! skipEntity()))
                    return false;
                if (v != '&')
                    ++p;
            }
        }
    }

    juce::String::CharPointerType p;
};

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

bool xmlWithinLimits (const juce::String& text) { return XmlWalk (text).documentWithinLimits(); }

bool isSafeSettingsValue (const juce::String& value)
{
    // Only a text that starts with an element is parsed further. With few "<", no instruction
    // and no DOCTYPE the parser stays shallow (each "<" is read at most twice, once more inside
    // an entity's name) and cannot loop; anything else must pass the full check.
    if (! value.trimStart().startsWithChar ('<'))
        return true;
    int opens = 0;
    for (auto p = value.getCharPointer(); ! p.isEmpty(); ++p)
        opens += *p == '<' ? 1 : 0;
    if (opens <= maxXmlNesting / 2 && ! value.contains ("<?") && ! value.contains ("<!DOCTYPE"))
        return true;
    return xmlWithinLimits (value);
}

juce::StringArray removeUnsafeSettingsValues (juce::PropertySet& settings)
{
    juce::StringArray removed;
    const auto& all = settings.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        if (! isSafeSettingsValue (all.getAllValues()[i]))
            removed.add (all.getAllKeys()[i]);
    for (const auto& key : removed)
        settings.removeValue (key);
    return removed;
}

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
    const auto document = xmlWithinLimits (text) ? juce::parseXMLIfTagMatches (text, "PROPERTIES") : nullptr;
    bool valuesSafe = document != nullptr;
    if (document != nullptr)
    {
        // Each value as JUCE's PropertiesFile takes it: saving parses it as XML again.
        for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
        {
            const auto* child = value->getFirstChildElement();
            valuesSafe = valuesSafe
                         && isSafeSettingsValue (child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                                  : value->getStringAttribute ("val"));
        }
    }
    if (! valuesSafe)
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
    if (! fresh.isValidFile() || ! isSafeSettingsValue (value))
        return false;
    fresh.setValue (key, value);
    const bool saved = fresh.save();
    fresh.setNeedsToBeSaved (false); // never a second try outside the lock
    return saved;
}
} // namespace tvx
