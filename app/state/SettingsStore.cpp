#include "app/state/SettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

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
    what it counts is what that parser meets: the depth its recursion reaches, the names it pools
    and the pieces it builds attribute values of. Only the forms a settings file takes pass:
    anything the parser would report as an error, read differently after an error, take from
    elsewhere (a DOCTYPE, whose entities may name any file or refer to themselves) or go round in
    circles on (a processing instruction before text inside an element) is refused. */
class XmlWalk
{
public:
    XmlWalk (const juce::String& text, XmlCost& c)
        : begin (text.getCharPointer()), p (begin), cost (c) {}

    bool document()
    {
        if (! skipBlanks() || *p != '<' || p.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return false;
        bool closed = false;
        if (! openTag (closed, &cost.rootTag))
            return false;
        cost.rootTagEnd = (juce::int64) (p.getAddress() - begin.getAddress());
        cost.depth = 1;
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
                    ++cost.textPieces;
                }
                else
                {
                    if (! openTag (closed))
                        return false;
                    // Counted on, however deep: the walk keeps no stack of its own.
                    cost.depth = std::max (cost.depth, depth + 1);
                    depth += closed ? 0 : 1;
                }
                continue;
            }

            // Text: the parser goes back to before the blanks and reads on to the next tag; a
            // processing instruction it skipped on the way would stop it there for ever.
            if (instruction)
                return false;
            ++cost.textPieces;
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
                if (c == 0 || (c == '&' && ! skipEntity (nullptr)))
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

    /** A name the parser pools (tag or attribute). */
    juce::String::CharPointerType readName()
    {
        const auto start = p;
        while (isNameCharacter (*p))
            ++p;
        ++cost.names;
        return start;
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

    /** At "&": the five named entities and numeric ones only, each closed by ";" (the parser
        steps over the end of the text after "&#x" and up to eight hex digits). Any other name
        the parser looks up up to the next ";" anywhere ahead, and one starting with "<" it
        parses as elements. `character` receives what the entity stands for. */
    bool skipEntity (juce::juce_wchar* character)
    {
        ++p;
        static const std::pair<const char*, juce::juce_wchar> named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
        for (const auto& [name, meaning] : named)
        {
            const auto length = (int) std::strlen (name);
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                if (character != nullptr)
                    *character = meaning;
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;
        int digits = 0;
        juce::int64 code = 0;
        if (*p == 'x' || *p == 'X')
        {
            ++p;
            for (; juce::CharacterFunctions::getHexDigitValue (*p) >= 0; ++p)
            {
                if (++digits > 8)
                    return false;
                code = code * 16 + juce::CharacterFunctions::getHexDigitValue (*p);
            }
        }
        else
        {
            for (; *p >= '0' && *p <= '9'; ++p)
            {
                if (++digits > 12)
                    return false;
                code = code * 10 + (*p - '0');
            }
        }
        if (digits == 0 || *p != ';')
            return false;
        ++p;
        if (character != nullptr)
            *character = (juce::juce_wchar) (juce::uint32) code;
        return true;
    }

    /** The bytes JUCE appends for a character: its UTF-8 form, nothing for a zero. */
    static int appendedBytes (juce::juce_wchar c)
    {
        const auto code = (juce::uint32) c;
        return code == 0 ? 0 : code < 0x80  ? 1
                           : code < 0x800   ? 2
                           : code < 0x10000 ? 3
                                            : 4;
    }

    /** At the opening quote of an attribute value. The parser appends each entity and each run
        of text between them to the value read so far, and every append measures (and every
        fourth byte or so copies) all of it: counted here as the length after each append. */
    bool readValue()
    {
        const auto quote = *p;
        ++p;
        juce::int64 length = 0;
        for (;;)
        {
            const auto v = *p;
            if (v == quote)
            {
                ++p;
                return true;
            }
            if (v == 0)
                return false;
            if (v == '&')
            {
                juce::juce_wchar character = 0;
                if (! skipEntity (&character))
                    return false;
                const int added = appendedBytes (character);
                if (added == 0)
                    continue;
                length += added;
            }
            else
            {
                const auto start = p;
                while (*p != quote && *p != '&' && *p != 0)
                    ++p;
                length += (juce::int64) (p.getAddress() - start.getAddress());
            }
            cost.valueCopyBytes += length;
        }
    }

    /** At "<" of an element: its name and attributes up to ">" or "/>" (`closed`). */
    bool openTag (bool& closed, juce::String* tagName = nullptr)
    {
        ++p;
        if (! isNameCharacter (*p) && (! skipBlanks() || ! isNameCharacter (*p)))
            return false;
        const auto start = readName();
        if (tagName != nullptr)
            *tagName = juce::String (start, p);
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
            readName();
            if (! skipBlanks() || *p != '=')
                return false;
            ++p;
            if (! skipBlanks())
                return false;
            if (*p != '"' && *p != '\'')
                return false;
            if (! readValue())
                return false;
        }
    }

    const juce::String::CharPointerType begin;
    juce::String::CharPointerType p;
    XmlCost& cost;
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

const juce::StringArray& programSettingsKeys()
{
    static const juce::StringArray keys { "state", "deviceType", "sampleRate", "bufferSize", "inputDevice", "cableDevice",
                                          "monitorDevice", "monitorVolume", "monitorProcessed", "cableRouting", "cablePairKept",
                                          "uiMode", "appAutoSwitch", "appRules", "recordingsFolder", "prevDefaultMicId",
                                          "prevDefaultMicName", "language", "theme", "accentColour", "closeToTray",
                                          "trayHintShown", "windowState", "autostartDefaultApplied", "serverUrl", "cloudLastSync" };
    return keys;
}

bool measureXml (const juce::String& text, XmlCost& cost)
{
    cost = {};
    return XmlWalk (text, cost).document();
}

namespace
{
bool withinLimits (const XmlCost& cost)
{
    return cost.depth <= maxXmlNesting && cost.names <= maxSettingsXmlNames && cost.textPieces <= maxSettingsXmlTextPieces
           && cost.valueCopyBytes <= maxSettingsValueCopyBytes;
}
} // namespace

bool xmlWithinLimits (const juce::String& text)
{
    XmlCost cost;
    return measureXml (text, cost) && withinLimits (cost);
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
    if (bytes.getSize() > maxSettingsFileBytes)
    {
        check.reason = juce::String::fromUTF8 ("zu groß");
        return check;
    }

    // The walk alone decides: JUCE's parser reads the file only once it passed, so no form it
    // would hang, loop or crash on, nor one whose cost grows beyond the bounds, ever reaches it.
    // JUCE looks for the root tag in the file's first 8 KiB (byte-order mark included) and
    // fails the whole file when it does not end there.
    constexpr juce::int64 rootTagWindowBytes = 8192;
    const auto* raw = static_cast<const unsigned char*> (bytes.getData());
    const juce::int64 byteOrderMark = bytes.getSize() >= 3 && raw[0] == 0xef && raw[1] == 0xbb && raw[2] == 0xbf ? 3 : 0;
    XmlCost cost;
    if (! measureXml (text, cost) || ! cost.rootTag.equalsIgnoreCase ("PROPERTIES")
        || byteOrderMark + cost.rootTagEnd > rootTagWindowBytes)
        check.reason = juce::String::fromUTF8 ("keine gültige Einstellungsdatei");
    else if (cost.depth > maxXmlNesting)
        check.reason = "zu tief verschachtelt";
    else if (cost.names > maxSettingsXmlNames)
        check.reason = "zu viele Namen";
    else if (cost.textPieces > maxSettingsXmlTextPieces)
        check.reason = "zu viele Textabschnitte";
    else if (cost.valueCopyBytes > maxSettingsValueCopyBytes)
        check.reason = "zu viele Sonderzeichen in Werten";
    else
        check.result = SettingsCheck::Result::ok;
    return check;
}

namespace
{
// What JUCE's save adds around the entries (header, root element, line ends) and, at most, to
// each entry's own text: indentation, line end and the wrapping of both attributes.
constexpr juce::int64 frameBytes = 128, entryFormattingBytes = 32;

/** One entry of the settings file as measured, with the value it was measured for. */
struct MeasuredEntry
{
    juce::String value;
    SettingsEntryCost cost;
};

/** Saves follow every change, and escaping a large value takes JUCE a while (8 MB: 0.3 s of one
    core), so an entry whose value is the very text measured at the last save (the measure holds
    on to it) is not measured again. Message thread (the owner's saves and restores). */
std::map<juce::String, MeasuredEntry>& measuredAtLastSave()
{
    static std::map<juce::String, MeasuredEntry> measured;
    return measured;
}

const SettingsEntryCost& costOf (const juce::String& key, const juce::String& value, std::map<juce::String, MeasuredEntry>& cache)
{
    auto known = cache.find (key);
    if (known == cache.end() || known->second.value.getCharPointer() != value.getCharPointer())
        known = cache.insert_or_assign (key, MeasuredEntry { value, measureSettingsEntry (key, value) }).first;
    return known->second.cost;
}

/** The save's order: the program's own keys first, then the rest in the file's order, and the
    keys in `last` after all others. */
std::vector<int> saveOrder (const juce::StringPairArray& all, const juce::StringArray& last)
{
    std::vector<int> order;
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int i = 0; i < all.size(); ++i)
        {
            const auto& key = all.getAllKeys()[i];
            const int keyPass = last.contains (key) ? 2 : programSettingsKeys().contains (key) ? 0
                                                                                               : 1;
            if (keyPass == pass)
                order.push_back (i);
        }
    }
    return order;
}
} // namespace

SettingsEntryCost measureSettingsEntry (const juce::String& key, const juce::String& value)
{
    juce::XmlElement entry ("VALUE");
    entry.setAttribute ("name", key);
    entry.setAttribute ("val", value);
    const auto text = entry.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    SettingsEntryCost cost;
    cost.bytes = (juce::int64) text.getNumBytesAsUTF8();
    cost.readable = measureXml (text, cost.cost);
    return cost;
}

SettingsRoom::Totals::Totals()
{
    names = 1; // the root element
    bytes = frameBytes;
}

bool SettingsRoom::Totals::fitsWith (const SettingsEntryCost& entry) const
{
    return entry.readable && names + entry.cost.names <= maxSettingsXmlNames
           && valueCopyBytes + entry.cost.valueCopyBytes <= maxSettingsValueCopyBytes
           && bytes + entry.bytes + entryFormattingBytes <= (juce::int64) maxSettingsFileBytes;
}

void SettingsRoom::Totals::add (const SettingsEntryCost& entry, int sign)
{
    names += sign * entry.cost.names;
    valueCopyBytes += sign * entry.cost.valueCopyBytes;
    bytes += sign * (entry.bytes + entryFormattingBytes);
}

SettingsRoom::SettingsRoom (juce::PropertySet& settings, const juce::StringArray& receivedKeys)
{
    auto cache = measuredAtLastSave(); // a copy: the save's own measures stay as it left them
    const auto& all = settings.getAllProperties();
    for (const int i : saveOrder (all, receivedKeys))
    {
        const auto& cost = costOf (all.getAllKeys()[i], all.getAllValues()[i], cache);
        if (totals.fitsWith (cost))
        {
            totals.add (cost, 1);
            kept.insert_or_assign (all.getAllKeys()[i], cost);
        }
    }
}

bool SettingsRoom::take (const juce::String& key, const juce::String& value)
{
    const auto cost = measureSettingsEntry (key, value);
    auto without = totals;
    const auto old = kept.find (key);
    if (old != kept.end())
        without.add (old->second, -1);
    if (! without.fitsWith (cost))
        return false;
    without.add (cost, 1);
    totals = without;
    kept.insert_or_assign (key, cost);
    return true;
}

SettingsSave saveSettingsFile (juce::PropertiesFile& settings, const juce::File& file, const juce::StringArray& receivedKeys)
{
    SettingsSave result;
    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return result;
    juce::XmlElement document ("PROPERTIES");
    SettingsRoom::Totals total;

    // The document keeps the file's order; what is left out when the file is full goes in the
    // save's order, so the program's own keys and the user's own entries stay ahead of entries
    // that came from a restore or a sync.
    const auto& all = settings.getAllProperties();
    std::vector<std::unique_ptr<juce::XmlElement>> entries ((size_t) all.size());

    // Each entry measured as the next start's check will walk it.
    std::map<juce::String, MeasuredEntry> measuredNow;
    auto& measured = measuredAtLastSave();

    for (const int i : saveOrder (all, receivedKeys))
    {
        const auto& key = all.getAllKeys()[i];
        const auto& value = all.getAllValues()[i];
        const auto cost = costOf (key, value, measured);
        measuredNow.insert_or_assign (key, MeasuredEntry { value, cost });
        if (! total.fitsWith (cost))
        {
            result.leftOut.add (key);
            result.leftOutValues.add (value);
            continue;
        }
        total.add (cost, 1);
        auto entry = std::make_unique<juce::XmlElement> ("VALUE");
        entry->setAttribute ("name", key);
        entry->setAttribute ("val", value);
        entries[(size_t) i] = std::move (entry);
    }
    measured = std::move (measuredNow);
    for (auto& entry : entries)
        if (entry != nullptr)
            document.addChildElement (entry.release());
    for (const auto& key : result.leftOut)
        settings.removeValue (key);

    // JUCE's PropertiesFile::saveAsXml writes the same document the same way.
    result.saved = document.writeTo (file, {});
    if (result.saved)
        settings.setNeedsToBeSaved (false);
    return result;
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

    juce::PropertiesFile fresh (file, settingsFileOptions (true));
    if (! fresh.isValidFile())
        return false;
    fresh.setValue (key, value);
    const auto save = saveSettingsFile (fresh, file);
    fresh.setNeedsToBeSaved (false); // never a second try outside the lock
    return save.saved && ! save.leftOut.contains (key);
}
} // namespace tvx
