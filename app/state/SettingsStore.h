#pragma once

#include "base/UntrustedData.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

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

/** True when JUCE's XML parser can be given the text: it reads the text exactly as that parser
    would, and the elements nest at most maxXmlNesting deep. Refused as well: anything the parser
    reports as an error or reads past one, a DOCTYPE (its entities may name any file or refer to
    themselves), entities other than the five named and numeric ones, and a processing
    instruction before text inside an element (the parser would loop for ever). */
bool xmlWithinLimits (const juce::String& text);

/** False for a value JUCE's settings writer cannot be given: it parses every value as XML (and
    stores one that parses as an element), so a value starting with "<" must pass xmlWithinLimits
    unless it is too short to nest deep. A settings file holding such a value is unreadable. */
bool isSafeSettingsValue (const juce::String& value);

/** Removes the values isSafeSettingsValue refuses (from a restored backup, a device name, a
    cloud item) before a save; returns their keys. */
juce::StringArray removeUnsafeSettingsValues (juce::PropertySet& settings);

/** Reads the file with a bound and parses it as the XML settings file JUCE writes. */
SettingsCheck checkSettingsFile (const juce::File& file, const SettingsReader& reader);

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

/** The settings file's options (XML, no automatic save: the owner saves under the lock). */
juce::PropertiesFile::Options settingsFileOptions (bool doNotSave);

/** For a second process beside the running program (the screenshot mode): sets one key in the
    settings file as it is on disk now, under the lock, and saves it. An unreadable file is left
    alone. True when saved. */
bool storeSettingUnderLock (const juce::File& file, const juce::String& key, const juce::String& value);
} // namespace tvx
