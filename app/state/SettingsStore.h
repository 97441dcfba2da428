#pragma once

#include "base/UntrustedData.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>

namespace tvx
{
/** An exclusive lock between processes on "<settings file>.lock" beside the settings file (flock,
    so it goes with the process however it ends). Every write of the settings file holds it: the
    program's saves, and the screenshot mode's single key beside a running program. */
class SettingsLock
{
public:
    /** Waits at most `timeoutMs` for the lock. */
    explicit SettingsLock (const juce::File& settingsFile, int timeoutMs = 2000);
    ~SettingsLock();

    SettingsLock (const SettingsLock&) = delete;
    SettingsLock& operator= (const SettingsLock&) = delete;

    bool isLocked() const noexcept { return locked; }
    /** False when the lock file could not be opened at all (a folder in its place, no
        permission): no save can succeed until that changes. */
    bool isOpen() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    bool locked = false;
};

/** How the settings file reads: a reader as readFileBounded, replaceable by tests (as root every
    file is readable). */
using SettingsReader = std::function<FileRead (const juce::File&, juce::MemoryBlock&)>;

/** The settings file's state at start. */
struct SettingsCheck
{
    enum class Result
    {
        missing, // no file: a first start
        ok, // read and parsed as a settings file
        unreadable // there, but cannot be read or is no settings file (empty, cut short, junk)
    };
    Result result = Result::missing;
    juce::String reason; // German, for the log, when unreadable
};

/** Deepest element nesting accepted in XML that JUCE's recursive parser is given (the settings
    file the program writes has two levels; tens of thousands exhaust the stack). */
constexpr int maxXmlNesting = 64;

/** Most tag and attribute names in the settings file. JUCE keeps every name in one sorted pool
    (each new name moves all after it) and files each key by searching the keys before it, so
    names cost their square: 10 000 distinct names take 0.08 s of one core, 40 000 0.36 s,
    400 000 minutes; 10 000 keys 0.12 s, 20 000 0.46 s. At this bound: 7 ms. The program writes
    three names a key: 376 in its largest file (100 microphone profiles). */
constexpr int maxSettingsXmlNames = 3000;

/** Most bytes JUCE's reading of the file's attribute values may go over. It builds each value
    piece by piece (an entity, the text up to the next one), and every piece measures and often
    copies all read so far: a value of n entities costs n * n / 2 (300 000 "&quot;" take 0.47 s of
    one core). JUCE writes each quote of a JSON record as an entity; the program's largest file
    comes to 0.13 GB. At this bound, in one value of 8 MB: 0.16 s. */
constexpr juce::int64 maxSettingsValueCopyBytes = 2000 * 1000 * 1000;

/** Most pieces of text JUCE's parser makes an element of: each CDATA section, and each run of
    text between tags. Each costs an element, an attribute and a string, and the start more
    after it: 590 000 CDATA sections in one value (8.26 MB) took a start 2.46 s of one core and
    176 MB. The program writes none (its values are attributes). At this bound the file's check
    and JUCE's reading take 0.6 ms (bench/app). */
constexpr int maxSettingsXmlTextPieces = 3000;

/** Largest settings file read. The check and JUCE's reading take 8 ms a megabyte of one core
    (66 ms at this bound); the program's largest file is 2.1 MB, 20 KB a microphone profile. */
constexpr size_t maxSettingsFileBytes = 8 * 1024 * 1024;

/** What JUCE's XML parser spends on a text, counted by following it the way that parser reads it. */
struct XmlCost
{
    int depth = 0; ///< deepest element nesting
    juce::int64 names = 0; ///< tag and attribute names, each one counted
    juce::int64 valueCopyBytes = 0; ///< bytes the attribute values' piecewise reading goes over
    juce::int64 textPieces = 0; ///< CDATA sections and runs of text, each made an element
    juce::String rootTag;
    juce::int64 rootTagEnd = 0; ///< bytes from the text's start to the end of the root's start tag
};

/** Follows the text exactly as JUCE's XmlDocument reads it and counts its cost. False, whatever
    the cost, when the parser would report an error or read past one, for a DOCTYPE (its entities
    may name any file or refer to themselves), entities other than the five named and numeric ones
    (an unknown one JUCE parses by its name), and a processing instruction before text inside an
    element (the parser would loop for ever). The walk keeps no stack of its own: any depth is
    counted. */
bool measureXml (const juce::String& text, XmlCost& cost);

/** True when JUCE's XML parser can be given the text: measureXml accepts it, and it nests at most
    maxXmlNesting deep, has at most maxSettingsXmlNames names, maxSettingsXmlTextPieces pieces of
    text and maxSettingsValueCopyBytes of value reading. */
bool xmlWithinLimits (const juce::String& text);

/** Reads the file (at most maxSettingsFileBytes) and checks it as the XML settings file JUCE
    reads: xmlWithinLimits, with the root element "PROPERTIES" whose start tag ends within the
    first 8 KiB (JUCE finds the root tag in that much of a file and fails without it). The worst
    file it passes, at every bound at once, costs its check and JUCE's reading 0.25 s of one core
    (bench/app), and the program's start to its window about 1 s more than a small file's
    (bench/program/settings_start.sh). */
SettingsCheck checkSettingsFile (const juce::File& file, const SettingsReader& reader);

/** The keys the program itself writes into the settings file, apart from the microphone profiles
    ("profile_" + hash, see profileKeyFor). */
const juce::StringArray& programSettingsKeys();

/** What one entry adds to the settings file: its line as the save writes it (every special
    character escaped as JUCE escapes it), measured as the next start's check walks it. */
struct SettingsEntryCost
{
    bool readable = false; ///< the check's walk accepts it at all
    XmlCost cost;
    juce::int64 bytes = 0; ///< of the entry's own text, without formatting
};

SettingsEntryCost measureSettingsEntry (const juce::String& key, const juce::String& value);

/** The room the next save leaves in the settings file (maxSettingsXmlNames,
    maxSettingsValueCopyBytes, maxSettingsFileBytes), counted from the settings as they are, in
    the save's order. Data received from outside (a restore, a sync) is measured here before it is
    taken: what does not fit is refused and said, instead of being taken, announced as taken and
    then removed by the save together with what the user had under that key. Message thread. */
class SettingsRoom
{
public:
    /** `receivedKeys`: keys the save puts last (see saveSettingsFile). */
    explicit SettingsRoom (juce::PropertySet& settings, const juce::StringArray& receivedKeys = {});

    /** True when `key` set to `value` is still written by the save together with everything it
        writes now (the key's present value replaced); it is then counted as set, so several
        entries taken one after the other fit together. False: nothing counted, and the caller
        leaves the key as it is. */
    bool take (const juce::String& key, const juce::String& value);

    /** The running totals of one file; public for saveSettingsFile. */
    struct Totals
    {
        Totals();
        bool fitsWith (const SettingsEntryCost& entry) const;
        void add (const SettingsEntryCost& entry, int sign);

        juce::int64 names = 0, valueCopyBytes = 0, bytes = 0;
    };

private:
    Totals totals;
    std::map<juce::String, SettingsEntryCost> kept;
};

/** What saveSettingsFile did. */
struct SettingsSave
{
    bool saved = false;
    juce::StringArray leftOut; ///< keys removed because the file would not pass the next start's check
    juce::StringArray leftOutValues; ///< their values, in the same order (to name them to the user)
};

/** Writes the settings as JUCE's properties file does (the same XML, through a temporary file
    moved over the target), except that every value is stored as the "val" attribute: JUCE's own
    save parses each value as XML and stores one that parses as elements, which can nest the file
    past its limit or read past a value's end. An entry that would take the file beyond what
    checkSettingsFile accepts (maxSettingsXmlNames, maxSettingsValueCopyBytes,
    maxSettingsFileBytes) is removed from `settings` and listed, so what is saved always reads
    back; the keys of programSettingsKeys are taken first, then the others, and the keys of
    `receivedKeys` (taken from a restore or a sync in this run) last, so a file filled by others
    keeps the program's own and the user's own. Marks the settings saved on success. Call under
    the SettingsLock. */
SettingsSave saveSettingsFile (juce::PropertiesFile& settings, const juce::File& file, const juce::StringArray& receivedKeys = {});

/** Moves an unreadable settings file (or whatever stands in its place) aside, beside it, with the
    time in its name: "<name>.unlesbar-YYYYMMDD-HHMMSS". Returns the new place, or an empty File
    when it could not be moved. Never deletes anything. */
juce::File moveSettingsFileAside (const juce::File& file, juce::Time now);

/** Removes what saves cut short by a crash or kill -9 left beside our files: the temporary
    siblings of the settings file, the backup state and the account files in `dataFolder`, and
    those of preset files in `presetsFolder`. Only these names, only directly in these folders,
    only regular files. Call while holding the single-instance lock and the SettingsLock, so no
    other copy's save is under way. Returns how many were removed. */
int removeStaleTemporaryFiles (const juce::File& dataFolder, const juce::File& presetsFolder);

/** The settings file's options (XML, no automatic save: the owner saves under the lock with
    saveSettingsFile; `doNotSave` keeps JUCE's own save away for good). */
juce::PropertiesFile::Options settingsFileOptions (bool doNotSave);

/** For a second process beside the running program (the screenshot mode): sets one key in the
    settings file as it is on disk now, under the lock, and saves it. An unreadable file is left
    alone. True when saved. */
bool storeSettingUnderLock (const juce::File& file, const juce::String& key, const juce::String& value);
} // namespace tvx
