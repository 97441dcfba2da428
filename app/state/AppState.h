#pragma once

#include "app/rules/AppRules.h"
#include "app/state/CableKeeper.h"
#include "app/state/MicProfile.h"
#include "app/state/SettingsStore.h"
#include "engine/audio/PresetEntry.h"
#include "engine/core/Calibration.h"
#include "engine/core/ChainParams.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvx
{
class AudioEngine;

/** How much of the program the user wants to see; stored as its number in "uiMode". */
enum class UiMode : int
{
    simple = 0,
    advanced = 1,
    studio = 2
};

/** The user's data folder: the XDG configuration folder (JUCE's user application data folder,
    $XDG_CONFIG_HOME or ~/.config) + "Tessavox Pro". Holds the settings file, the log, the
    "Presets" folder and the account files. */
juce::File getAppDataFolder();

/** The settings file: getAppDataFolder() + "Tessavox Pro.settings". */
juce::File getSettingsFile();

class ServerCallCancel;

/** Friendly name (description) of the system's default recording device; empty when it cannot
    be read. Waits on the sound server (up to 2 s per step): never on the message thread. With
    `cancel`, another thread can end it at once. */
juce::String getDefaultMicName (ServerCallCancel* cancel = nullptr);

/** How the state reaches the system's default recording device. The program uses the sound
    server helpers; tests put in their own. Every function may be empty (treated as failing).
    They run on a worker thread and end at once when their `cancel` (may be null) is cancelled. */
struct DefaultMicAccess
{
    std::function<std::string (ServerCallCancel*)> getDefaultId;
    std::function<std::string (ServerCallCancel*)> getDefaultName;
    std::function<std::string (const std::string&, ServerCallCancel*)> setDefaultById;
    std::function<std::string (const std::vector<std::string>&, ServerCallCancel*)> setDefaultByName;

    /** The sound server helpers of app/platform/Endpoints.h. */
    static DefaultMicAccess system();
};

/** What the sound server part of "make the cable the default microphone" read and did. */
struct CableDefaultMicOutcome
{
    juce::String previousName; ///< the real default before, empty when none was to be remembered
    juce::String previousId; ///< its id, empty when it could not be read
    juce::String error; ///< empty on success
};

/** The single holder of everything the user has chosen: the settings file, the current
    parameters with their preset name and flags, the current microphone's noise profile, and the
    listeners. Created right after the engine, destroyed just before it.

    Message thread only. The audio threads never touch it: parameters and noise profiles reach
    them through the engine's hand-over buffers, routing through the engine's atomics. */
class AppState : public juce::Timer
{
public:
    /** Notification interface; every operation runs synchronously on the message thread, in
        registration order. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The parameters or the preset changed. */
        virtual void paramsChanged() {}
        /** Devices, monitoring or cable routing changed. */
        virtual void devicesChanged() {}
        virtual void uiModeChanged() {}
    };

    /** Who the state is to the settings file. */
    enum class SettingsRole
    {
        /** The running program: checks the file, keeps an unreadable one aside, removes what
            killed saves left behind, and saves under the SettingsLock. */
        owner,
        /** A second process beside it (the screenshot mode): reads the file, never saves it;
            setThemeSetting stores that one key under the lock. Its cable keeper never runs: it
            reaches no sound server. */
        guest
    };

    /** Test seams for the settings file: how it is read and whether it may be written (as root
        every file is readable and writable). Empty functions take the real ones. */
    struct SettingsAccess
    {
        SettingsReader read;
        std::function<bool (const juce::File&)> canWrite;
    };

    /** Opens the settings file in getAppDataFolder(), reads "state", installs the engine's
        device notification, creates the "Presets" folder and starts the 1 s timer. Publishes
        nothing: the first publish is restoreAudioSetup().

        A settings file that is there but cannot be read or parsed is moved aside (see
        moveSettingsFileAside), logged and reported once by getStartNotice(); the state runs on
        the defaults, marked as not a first start. One that can be read but not written is
        never saved over. */
    explicit AppState (AudioEngine& engine, SettingsRole role = SettingsRole::owner, SettingsAccess access = {});

    /** Stops the timer, writes "state" and the current microphone's profile (unless a backup was
        restored in this run), clears the engine's device notification and saves the file. */
    ~AppState() override;

    /** Saves the settings file when it changed, under the SettingsLock. False when it could not
        be saved (or may not be: a guest, a write-protected file); the first failure is logged. */
    bool saveSettings();

    /** A text the user should see once after this start (German; the settings file could not be
        read, or cannot be saved), else empty. */
    const juce::String& getStartNotice() const noexcept { return startNotice; }

    /** Receives, once per run, the German text that the settings cannot be saved (the lock file
        beside them cannot be opened, or the write fails) when that is found after the start;
        found at the start, the text is in getStartNotice(). Message thread. */
    std::function<void (const juce::String&)> onSettingsNotice;

    /** The room the next save leaves in the settings file (see SettingsRoom); what this run took
        from a restore or a sync is counted last, as the save keeps it. */
    SettingsRoom makeSettingsRoom();

    /** Marks a settings key as taken from a restore or a sync in this run: when the file is full
        the save keeps the user's own entries ahead of it. */
    void noteReceivedSetting (const juce::String& key) { receivedSettingKeys.addIfNotAlreadyThere (key); }

    /** The German notice for entries the save had to leave out (the file would not read back
        at the next start): what the user loses, named as the program shows it. */
    static juce::String leftOutNotice (const juce::StringArray& keys, const juce::StringArray& values);

    AppState (const AppState&) = delete;
    AppState& operator= (const AppState&) = delete;

    /** One 1 s step: writes "state" when dirty; every third tick checks the program rules. */
    void timerCallback() override;

    //==============================================================================
    // Settings and listeners

    /** The user settings file; every settings access of the program goes through it. */
    juce::PropertiesFile& getSettings();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    AudioEngine& getEngine() noexcept { return engine; }

    //==============================================================================
    // Current parameters

    const ChainParams& getParams() const noexcept { return params; }
    const juce::String& getPresetName() const noexcept { return presetName; }
    bool isModified() const noexcept { return modified; }
    bool isDirty() const noexcept { return dirty; }

    /** The parameters as they sound: the macros applied to the user's parameters. */
    ChainParams effectiveParams() const;

    /** Copies the effective parameters into the engine's live, then playback buffer. */
    void publishParams();

    /** Runs the edit on the parameters, sanitizes, marks modified and dirty, publishes and
        notifies paramsChanged. The path of every control. */
    void updateParams (const std::function<void (ChainParams&)>& edit);

    /** updateParams setting input.mute (so muting also marks the preset modified). */
    void setMuted (bool muted);

    /** Replaces the eight macro values; marks dirty (not modified), publishes, notifies. */
    void setMacros (const Macros& macros);

    /** Writes the state record to "state" (while a program rule is in force, the user's own
        values that the rule set aside). */
    void saveState();

    /** Noise floor of the current microphone from its last calibration, dB; 0 = never. */
    float getCalibratedNoiseFloorDb() const noexcept { return calibratedNoiseFloorDb; }
    const std::vector<float>& getNoiseProfile() const noexcept { return noiseProfile; }
    double getNoiseRate() const noexcept { return noiseRate; }

    //==============================================================================
    // Settings accessors

    juce::String getThemeSetting();
    void setThemeSetting (const juce::String& theme);
    juce::String getAccentSetting();
    bool getCloseToTray();
    void setCloseToTray (bool on);
    int getUiMode();
    /** Stores "uiMode" and notifies uiModeChanged, also when the value did not change. */
    void setUiMode (int mode);
    juce::String getInputDeviceSetting();

    /** "recordingsFolder" when it is an absolute path, else Documents + "Tessavox Pro Aufnahmen".
        Not created here. */
    juce::File getRecordingsFolder();

    /** Whether the desktop starts the program at log-in (XDG autostart entry). */
    static bool isAutostartEnabled();
    /** On: an autostart entry starting this program with "--minimized"; off: removes it. */
    static void setAutostart (bool on);

    //==============================================================================
    // Audio setup and microphone profiles

    /** Restores device type, rate and buffer, routing flags, microphone (with its profile),
        cable and monitor; publishes the parameters for the first time. Once at start. A stored
        microphone or cable that is missing stays wanted (the engine opens it when it appears),
        unless another cable is there to take the missing cable's place. */
    void restoreAudioSetup();

    /** Switches the microphone: the old one keeps the current values as its profile, the new
        one's profile is loaded (without one: input gain 0 dB, no noise floor, no profile). */
    void setInputDevice (const juce::String& name);

    /** True when a profile for the device was found and applied. */
    bool loadMicProfile (const juce::String& deviceName);
    void saveMicProfile (const juce::String& deviceName);

    /** Makes sure a monitor output is chosen; true when one is open or was chosen. */
    bool chooseMonitorDevice();
    void setMonitorDevice (const juce::String& name);
    void setCableDevice (const juce::String& name);
    /** Finds and opens the virtual cable and turns routing on; the error text, empty on success. */
    juce::String reconnectCable();

    void setMonitoring (bool on);
    void setCableRouting (bool on);
    void setMonitorProcessed (bool on);
    void setMonitorVolume (float gain);
    void setDeviceType (const juce::String& typeName);
    void setSampleRateAndBufferSize (double sampleRate, int bufferSize);

    /** Makes a complete calibration's proposal current (macros kept) as preset "Kalibriert",
        with its noise floor and noise profile; saved as the microphone's profile. */
    void applyCalibration (const CalibrationReport& report);

    /** Making the virtual cable's recording side the system's default microphone, remembering
        the real one, in two halves: the server calls (up to three, 2 s each against a server
        that does not answer) on a worker thread with a copy of getDefaultMicAccess(), then
        cableSetAsDefaultMic on the message thread, which remembers the real microphone in the
        settings and returns the error text (empty on success). */
    static CableDefaultMicOutcome setCableAsDefaultMicOnServer (const DefaultMicAccess& access, ServerCallCancel* cancel);
    juce::String cableSetAsDefaultMic (const CableDefaultMicOutcome& outcome);

    /** Putting the remembered default microphone back, in the same two halves: the id from
        getPreviousDefaultMicId (message thread; empty when none is remembered), the server call
        on a worker thread (its error text, empty on success; "Es wurde kein früheres
        Standardmikrofon gespeichert." for an empty id), then previousDefaultMicRestored with
        that text on the message thread, which forgets the id after a success. */
    juce::String getPreviousDefaultMicId() { return getSettings().getValue ("prevDefaultMicId"); }
    static juce::String restoreDefaultMicOnServer (const DefaultMicAccess& access, const juce::String& id, ServerCallCancel* cancel);
    void previousDefaultMicRestored (const juce::String& error);

    /** After the user created the cable pair: remembered in the settings ("cablePairKept"),
        and from now on (and at every start) the program makes its own pair again whenever the
        sound server lost it. */
    void keepCablePair();
    /** On as keepCablePair; off (the removal on the Virtual microphone page) forgets it in the
        settings and stops the keeper at once (no check makes the pair again after this
        returns, in this run or the next). The pair itself stays until the server forgets it. */
    void setCablePairKept (bool keep);
    bool isCablePairKept() { return getSettings().getBoolValue ("cablePairKept", false); }
    CableKeeper& getCableKeeper() noexcept { return cableKeeper; }

    /** Test seam: how the default recording device is read and set. */
    void setDefaultMicAccess (DefaultMicAccess access) { defaultMic = std::move (access); }
    /** A copy for a worker thread (the functions then never refer to the state). */
    DefaultMicAccess getDefaultMicAccess() const { return defaultMic; }

    //==============================================================================
    // Presets and share codes

    /** Built-in presets first, then the user files of the "Presets" folder (read every call). */
    juce::Array<PresetEntry> getPresets();

    /** The entry's parameters become current, except input gain, channel, mute and macros. */
    void applyPreset (const PresetEntry& entry);
    void setParamsAndPreset (const ChainParams& newParams, const juce::String& name);

    /** Saves the current parameters as a user preset; the error text, empty on success. Saving
        under a preset's own name replaces its file; no other preset's file is ever replaced
        (a name whose file name is taken gets the first free one, as an import does). */
    juce::String saveUserPreset (const juce::String& name, const juce::String& description);
    /** True when a user preset file was deleted. */
    bool deleteUserPreset (const PresetEntry& entry);
    juce::String exportPreset (const PresetEntry& entry, const juce::File& target);
    /** Copies a preset file into the "Presets" folder under a free name; the error text, empty
        on success. `writtenFile`, when given, receives the file written. */
    juce::String importPresetFile (const juce::File& source, juce::File* writtenFile = nullptr);

    /** "TVX1-" + base64 of the zlib-compressed preset (differences from the factory defaults). */
    juce::String makeShareCode (const PresetEntry& entry);
    /** Stores a pasted share code as a user preset; on success `importedName` holds its name and
        `writtenFile`, when given, the file written (names may repeat in the list). */
    juce::String importShareCode (const juce::String& code, juce::String& importedName, juce::File* writtenFile = nullptr);

    /** getAppDataFolder() + "Presets". */
    static juce::File getPresetsFolder();

    //==============================================================================
    // Backup

    /** Every settings value and every user preset file in one JSON file. */
    juce::String createBackup (const juce::File& target);
    /** Puts a backup's settings (never "serverUrl") and presets back. From then on this run
        writes neither "state" nor microphone profiles, so the restored values take effect at
        the next start. Only what the program itself writes is taken (see ReceivedData.h): the
        keys of programSettingsKeys and the microphone profiles, each record rebuilt from its
        own members, presets as preset files; `leftOut`, when given, receives the settings keys
        and "Preset: name" of what was refused (unknown, too large, beyond the counts). */
    juce::String restoreBackup (const juce::File& source, juce::StringArray* leftOut = nullptr);
    bool wasBackupRestored() const noexcept { return backupRestored; }

    /** For a run that only shows the user's values (the screenshot mode): from now on neither
        "state" nor a microphone profile is written, at exit included. */
    void keepStoredRecords() noexcept { storedRecordsKept = true; }

    //==============================================================================
    // Automatic preset switching

    void setAppAutoSwitch (bool on);
    bool getAppAutoSwitch();
    void setAppRules (const juce::Array<AppRule>& rules);
    juce::Array<AppRule> getAppRules() const;
    /** One switching step (timer, every third tick; after a change of the switch or rules). */
    void checkAppRules();
    /** The process of the rule whose preset is in force; empty when none. */
    const juce::String& getActiveRuleProcess() const noexcept { return activeRuleProcess; }

    /** Test seam: where the running programs come from (default getRunningProcessNames). */
    void setProcessListSource (std::function<juce::StringArray()> source) { processList = std::move (source); }

    /** Tells every listener `paramsChanged` without touching the parameters (after files that
        listeners show, such as presets, changed behind the state's back). */
    void notifyParamsChanged();

private:
    void notifyDevicesChanged();
    juce::StringArray outputNames();
    /** The values that belong to the user: while a rule is in force, those it set aside, with
        the current input (gain, channel, mute) and macros, which no preset changes. */
    ChainParams userParams() const;
    const juce::String& userPresetName() const noexcept;
    bool userModified() const noexcept;
    bool ruleInForce() const noexcept { return activeRuleProcess.isNotEmpty() && ruleBackupValid; }
    void applyPresetParams (const ChainParams& source, const juce::String& name);

    void openSettingsFile (const SettingsAccess& access);

    AudioEngine& engine;
    const SettingsRole settingsRole;
    std::unique_ptr<juce::PropertiesFile> properties;
    bool settingsWritable = true;
    bool settingsFailureLogged = false;
    bool settingsNoticeGiven = false;
    void noteSettingsCannotBeSaved (const juce::File& where);
    void tellUser (const juce::String& text);
    juce::StringArray receivedSettingKeys;
    juce::StringArray leftOutKeysTold;
    juce::String startNotice;
    CableKeeper cableKeeper;
    juce::ListenerList<Listener> listeners;
    ChainParams params;
    juce::String presetName { "Natural Studio" };
    bool modified = false;
    bool dirty = false;
    float calibratedNoiseFloorDb = 0.0f;
    std::vector<float> noiseProfile;
    double noiseRate = 0.0;
    int tickCount = 0;

    juce::String activeRuleProcess;
    bool ruleBackupValid = false;
    ChainParams ruleBackupParams;
    juce::String ruleBackupPreset;
    bool ruleBackupModified = false;

    bool backupRestored = false;
    bool storedRecordsKept = false;
    DefaultMicAccess defaultMic = DefaultMicAccess::system();
    std::function<juce::StringArray()> processList;

    JUCE_LEAK_DETECTOR (AppState)
};

} // namespace tvx
