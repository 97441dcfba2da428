#include "app/state/AppState.h"

#include "app/platform/Autostart.h"
#include "app/platform/Endpoints.h"
#include "app/platform/UserFolders.h"
#include "app/state/MicProfile.h"
#include "app/state/ParamsJson.h"
#include "engine/audio/AudioEngine.h"
#include "engine/core/BuiltinPresets.h"
#include "engine/core/Macros.h"

#include <unistd.h>

namespace tvx
{
juce::File getAppDataFolder()
{
    // JUCE's user application data folder is ~/.config on Linux; JUCE 7 does not look at the
    // XDG_CONFIG_HOME variable itself, so it is honoured here (an absolute path only, as the
    // XDG rules say), the same folder the autostart entry goes below. JUCE's own lookup reads
    // user-dirs.dirs blocking and whole: the bounded one gives the same folder.
    auto base = platform::getUserApplicationDataFolder();
#if JUCE_LINUX
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configHome.isNotEmpty() && juce::File::isAbsolutePath (configHome))
        base = juce::File (configHome);
#endif
    return base.getChildFile ("Tessavox Pro");
}

juce::File getSettingsFile() { return getAppDataFolder().getChildFile ("Tessavox Pro.settings"); }

juce::String getDefaultMicName (ServerCallCancel* cancel) { return juce::String::fromUTF8 (getDefaultCaptureDeviceName (cancel).c_str()); }

DefaultMicAccess DefaultMicAccess::system()
{
    return { [] (ServerCallCancel* cancel)
             { return getDefaultCaptureDeviceId (cancel); },
             [] (ServerCallCancel* cancel)
             { return getDefaultCaptureDeviceName (cancel); },
             [] (const std::string& id, ServerCallCancel* cancel)
             { return setDefaultCaptureDevice (id, cancel); },
             [] (const std::vector<std::string>& fragments, ServerCallCancel* cancel)
             { return setDefaultCaptureByName (fragments, cancel); } };
}

AppState::AppState (AudioEngine& e, SettingsRole role, SettingsAccess access)
    : engine (e)
    , settingsRole (role)
{
    openSettingsFile (access);

    const auto& first = builtinPresets().front();
    params = first.params;
    presetName = juce::String::fromUTF8 (first.name.c_str());

    const auto stateText = getSettings().getValue ("state");
    if (stateText.isNotEmpty())
    {
        const auto state = parseUntrustedJson (stateText); // may come from a restored backup
        if (isJsonObject (state))
        {
            params = paramsFromJson (state["params"]);
            presetName = state["preset"].toString();
            modified = (bool) state["modified"];
        }
    }

    engine.onDevicesChanged = [this]
    {
        cableKeeper.checkSoon(); // a device change may be the sound server coming back
        notifyDevicesChanged();
    };
    getPresetsFolder().createDirectory();
    startTimer (1000);

    // The pair the user created is made again at every start (the server forgets it); not by a
    // guest (the screenshot mode), which never reaches a sound server.
    if (settingsRole == SettingsRole::owner && getSettings().getBoolValue ("cablePairKept", false))
        cableKeeper.setWanted (true);
}

void AppState::keepCablePair() { setCablePairKept (true); }

void AppState::setCablePairKept (bool keep)
{
    getSettings().setValue ("cablePairKept", keep);
    cableKeeper.setWanted (keep && settingsRole == SettingsRole::owner);
}

AppState::~AppState()
{
    stopTimer();
    cableKeeper.setWanted (false);
    saveState();
    saveMicProfile (getInputDeviceSetting());
    engine.onDevicesChanged = nullptr;
    saveSettings();
    properties->setNeedsToBeSaved (false); // JUCE's destructor would save again, without the lock
}

void AppState::openSettingsFile (const SettingsAccess& access)
{
    // The settings file lives in the XDG configuration folder (JUCE's own default path on Linux
    // is a dot-folder in the home folder). There is no machine-wide file.
    const auto file = getSettingsFile();
    const bool owner = settingsRole == SettingsRole::owner;
    const auto reader = access.read != nullptr ? access.read : SettingsReader ([] (const juce::File& f, juce::MemoryBlock& b)
                                                                               { return readFileBounded (f, b); });

    // The owner checks, moves aside and cleans up under the lock, so no guest's save of one key
    // (and its temporary file) is under way meanwhile.
    std::unique_ptr<SettingsLock> lock;
    if (owner)
        lock = std::make_unique<SettingsLock> (file);
    if (lock != nullptr && ! lock->isOpen())
    {
        // A folder (or a file we may not open) where the lock goes stops every save.
        const auto lockFile = file.getSiblingFile (file.getFileName() + ".lock");
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Sperrdatei der Einstellungen nicht zu öffnen, es wird nichts gespeichert: ")
                                  + lockFile.getFullPathName());
        settingsFailureLogged = true;
        noteSettingsCannotBeSaved (lockFile);
    }

    auto check = checkSettingsFile (file, reader);
    if (check.result != SettingsCheck::Result::unreadable)
    {
        const bool exists = check.result == SettingsCheck::Result::ok;
        const auto canWrite = access.canWrite != nullptr ? access.canWrite : [] (const juce::File& f)
        { return ::access (f.getFullPathName().toRawUTF8(), W_OK) == 0; };
        settingsWritable = owner && ! (exists && ! canWrite (file));
        // JUCE never saves it: saveSettings writes it, and only when settingsWritable.
        properties = std::make_unique<juce::PropertiesFile> (file, settingsFileOptions (true));
        if (owner && exists && ! settingsWritable)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Einstellungsdatei schreibgeschützt, Änderungen werden nicht gespeichert: ")
                                      + file.getFullPathName());
        if (! properties->isValidFile())
        {
            check.result = SettingsCheck::Result::unreadable;
            check.reason = juce::String::fromUTF8 ("keine gültige Einstellungsdatei");
        }
    }

    if (check.result == SettingsCheck::Result::unreadable)
    {
        // Never over the user's file: it is kept aside, and this run starts on the defaults.
        const auto aside = owner ? moveSettingsFileAside (file, juce::Time::getCurrentTime()) : juce::File();
        settingsWritable = aside != juce::File();
        properties = std::make_unique<juce::PropertiesFile> (settingsWritable ? file : juce::File(), settingsFileOptions (true));
        if (owner)
        {
            const auto kept = settingsWritable ? aside : file;
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Einstellungsdatei nicht lesbar (") + check.reason
                                      + (settingsWritable ? juce::String::fromUTF8 ("), beiseitegelegt als ")
                                                          : juce::String::fromUTF8 ("), nicht zu verschieben, es wird nichts gespeichert: "))
                                      + kept.getFullPathName() + juce::String::fromUTF8 ("; Start mit Standardwerten"));
            startNotice = juce::String::fromUTF8 ("Die Einstellungen konnten nicht gelesen werden. Tessavox Pro startet mit den "
                                                  "Standardwerten, die alte Datei bleibt erhalten: ")
                          + kept.getFullPathName() + (startNotice.isNotEmpty() ? "\n\n" + startNotice : juce::String());
            // Not a first start: what a first start switches on (autostart) stays as the user left it.
            properties->setValue ("autostartDefaultApplied", true);
        }
    }

    if (owner)
    {
        const int removed = removeStaleTemporaryFiles (getAppDataFolder(), getPresetsFolder());
        if (removed > 0)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Liegen gebliebene temporäre Dateien entfernt: ") + juce::String (removed));
    }
}

bool AppState::saveSettings()
{
    if (! properties->needsToBeSaved())
        return true;
    if (! settingsWritable)
        return false;

    bool saved = false;
    juce::File blocker; // what stops every save: the lock file or the settings file itself
    {
        SettingsLock lock (getSettingsFile());
        if (lock.isLocked())
        {
            const auto save = saveSettingsFile (*properties, getSettingsFile(), receivedSettingKeys);
            saved = save.saved;
            juce::StringArray newKeys, newValues;
            for (int i = 0; i < save.leftOut.size(); ++i)
            {
                const auto& key = save.leftOut[i];
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Einstellung nicht speicherbar, entfernt: ") + key);
                // The user hears of each once a run: the current microphone's profile comes
                // back at every switch and would be left out again.
                if (! leftOutKeysTold.contains (key))
                {
                    leftOutKeysTold.add (key);
                    newKeys.add (key);
                    newValues.add (save.leftOutValues[i]);
                }
            }
            if (! newKeys.isEmpty())
                tellUser (leftOutNotice (newKeys, newValues));
        }
        if (! lock.isOpen())
            blocker = getSettingsFile().getSiblingFile (getSettingsFile().getFileName() + ".lock");
        else if (lock.isLocked() && ! saved)
            blocker = getSettingsFile();
        // A lock held by another process past the time-out is tried again at the next save.
    }
    if (! saved && ! settingsFailureLogged)
    {
        settingsFailureLogged = true;
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Einstellungen konnten nicht gespeichert werden: ") + getSettingsFile().getFullPathName());
    }
    if (! saved && blocker != juce::File())
        noteSettingsCannotBeSaved (blocker);
    return saved;
}

void AppState::noteSettingsCannotBeSaved (const juce::File& where)
{
    if (settingsNoticeGiven)
        return;
    settingsNoticeGiven = true;
    tellUser (juce::String::fromUTF8 ("Die Einstellungen können nicht gespeichert werden, Änderungen gehen beim Beenden "
                                      "verloren. Bitte prüfen: ")
              + where.getFullPathName());
}

void AppState::tellUser (const juce::String& text)
{
    if (onSettingsNotice)
        onSettingsNotice (text);
    else
        startNotice += (startNotice.isNotEmpty() ? "\n\n" : "") + text;
}

SettingsRoom AppState::makeSettingsRoom() { return SettingsRoom (*properties, receivedSettingKeys); }

juce::String AppState::leftOutNotice (const juce::StringArray& keys, const juce::StringArray& values)
{
    // The first few by name; the log has every one.
    constexpr int named = 10;
    juce::StringArray names;
    for (int i = 0; i < juce::jmin (named, keys.size()); ++i)
    {
        const auto& key = keys[i];
        if (key.startsWith ("profile_"))
        {
            const auto mic = parseUntrustedJson (values[i]).getProperty ("mic", {}).toString();
            names.add (juce::String::fromUTF8 ("Mikrofonprofil ") + (mic.isNotEmpty() ? mic.substring (0, 120) : key));
        }
        else if (key == "appRules")
            names.add ("Programmregeln");
        else
            names.add (key.substring (0, 60));
    }
    if (keys.size() > named)
        names.add (juce::String::fromUTF8 ("\xe2\x80\xa6 +") + juce::String (keys.size() - named));
    return juce::String::fromUTF8 ("Die Einstellungsdatei ist voll. Nicht gespeichert: ") + names.joinIntoString (", ");
}

void AppState::timerCallback()
{
    if (dirty)
    {
        dirty = false;
        saveState();
    }
    saveSettings();
    if (++tickCount % 3 == 0)
        checkAppRules();
}

juce::PropertiesFile& AppState::getSettings() { return *properties; }

void AppState::addListener (Listener* listener) { listeners.add (listener); }

void AppState::removeListener (Listener* listener) { listeners.remove (listener); }

void AppState::notifyParamsChanged()
{
    listeners.call ([] (Listener& l)
                    { l.paramsChanged(); });
}

void AppState::notifyDevicesChanged()
{
    listeners.call ([] (Listener& l)
                    { l.devicesChanged(); });
}

//==============================================================================
ChainParams AppState::effectiveParams() const { return applyMacros (params, params.macros); }

void AppState::publishParams()
{
    const auto effective = effectiveParams();
    engine.liveParams.publish (effective);
    engine.playbackParams.publish (effective);
}

void AppState::updateParams (const std::function<void (ChainParams&)>& edit)
{
    if (edit)
        edit (params);
    params.sanitize();
    modified = true;
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

void AppState::setMuted (bool muted)
{
    updateParams ([muted] (ChainParams& p)
                  { p.input.mute = muted; });
}

void AppState::setMacros (const Macros& macros)
{
    params.macros = macros;
    params.sanitize();
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

ChainParams AppState::userParams() const
{
    if (! ruleInForce())
        return params;

    // A mute, level, channel or macro set while the rule was in force is the user's own.
    auto user = ruleBackupParams;
    user.input = params.input;
    user.macros = params.macros;
    return user;
}

const juce::String& AppState::userPresetName() const noexcept { return ruleInForce() ? ruleBackupPreset : presetName; }

bool AppState::userModified() const noexcept { return ruleInForce() ? ruleBackupModified : modified; }

void AppState::saveState()
{
    // After a restored backup the restored record must reach the next start untouched.
    if (backupRestored || storedRecordsKept)
        return;

    // A program rule's preset is not the user's choice: while one is in force the record keeps
    // the values the rule set aside, so quitting under a rule does not make its preset the
    // user's own at the next start.
    getSettings().setValue ("state", stateRecordToJsonText (userParams(), userPresetName(), userModified()));
}

//==============================================================================
juce::String AppState::getThemeSetting() { return getSettings().getValue ("theme", "light"); }

void AppState::setThemeSetting (const juce::String& theme)
{
    getSettings().setValue ("theme", theme);
    // A guest beside the running program stores this one key, read fresh under the lock.
    if (settingsRole == SettingsRole::guest && ! storeSettingUnderLock (getSettingsFile(), "theme", theme))
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Design konnte nicht gespeichert werden: ") + getSettingsFile().getFullPathName());
}

juce::String AppState::getAccentSetting() { return getSettings().getValue ("accentColour"); }

bool AppState::getCloseToTray() { return getSettings().getBoolValue ("closeToTray", true); }

void AppState::setCloseToTray (bool on) { getSettings().setValue ("closeToTray", on); }

int AppState::getUiMode() { return getSettings().getIntValue ("uiMode", 0); }

void AppState::setUiMode (int mode)
{
    getSettings().setValue ("uiMode", mode);
    listeners.call ([] (Listener& l)
                    { l.uiModeChanged(); });
}

juce::String AppState::getInputDeviceSetting() { return getSettings().getValue ("inputDevice"); }

juce::File AppState::getRecordingsFolder()
{
    const auto stored = getSettings().getValue ("recordingsFolder");
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored))
        return juce::File (stored);
    return platform::getUserDocumentsFolder().getChildFile ("Tessavox Pro Aufnahmen");
}

bool AppState::isAutostartEnabled() { return platform::isAutostartEnabled(); }

void AppState::setAutostart (bool on)
{
    platform::setAutostart (on, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File AppState::getPresetsFolder() { return getAppDataFolder().getChildFile ("Presets"); }

} // namespace tvx
