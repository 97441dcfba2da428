#include "app/state/AppState.h"

#include "app/platform/Autostart.h"
#include "app/platform/Endpoints.h"
#include "app/state/MicProfile.h"
#include "app/state/ParamsJson.h"
#include "engine/audio/AudioEngine.h"
#include "engine/core/BuiltinPresets.h"
#include "engine/core/Macros.h"

namespace tvx
{
juce::File getAppDataFolder()
{
    // JUCE's user application data folder is ~/.config on Linux; JUCE 7 does not look at the
    // XDG_CONFIG_HOME variable itself, so it is honoured here (an absolute path only, as the
    // XDG rules say), the same folder the autostart entry goes below.
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_LINUX
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configHome.isNotEmpty() && juce::File::isAbsolutePath (configHome))
        base = juce::File (configHome);
#endif
    return base.getChildFile ("Tessavox Pro");
}

juce::File getSettingsFile() { return getAppDataFolder().getChildFile ("Tessavox Pro.settings"); }

juce::String getDefaultMicName() { return juce::String::fromUTF8 (getDefaultCaptureDeviceName().c_str()); }

DefaultMicAccess DefaultMicAccess::system()
{
    return { []
             { return getDefaultCaptureDeviceId(); },
             []
             { return getDefaultCaptureDeviceName(); },
             [] (const std::string& id)
             { return setDefaultCaptureDevice (id); },
             [] (const std::vector<std::string>& fragments)
             { return setDefaultCaptureByName (fragments); } };
}

namespace
{
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tessavox Pro";
    options.folderName = "Tessavox Pro";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 1000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
} // namespace

AppState::AppState (AudioEngine& e)
    : engine (e)
{
    // The settings file lives in the XDG configuration folder (JUCE's own default path on Linux
    // is a dot-folder in the home folder). There is no machine-wide file.
    properties = std::make_unique<juce::PropertiesFile> (getSettingsFile(), settingsOptions());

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

    // The pair the user created is made again at every start (the server forgets it).
    if (getSettings().getBoolValue ("cablePairKept", false))
        cableKeeper.setWanted (true);
}

void AppState::keepCablePair()
{
    getSettings().setValue ("cablePairKept", true);
    cableKeeper.setWanted (true);
}

AppState::~AppState()
{
    stopTimer();
    cableKeeper.setWanted (false);
    saveState();
    saveMicProfile (getInputDeviceSetting());
    engine.onDevicesChanged = nullptr;
    properties->saveIfNeeded();
}

void AppState::timerCallback()
{
    if (dirty)
    {
        dirty = false;
        saveState();
    }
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

const ChainParams& AppState::userParams() const noexcept { return ruleInForce() ? ruleBackupParams : params; }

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
    auto* object = new juce::DynamicObject();
    juce::var holder (object);
    object->setProperty ("params", paramsToJson (userParams()));
    object->setProperty ("preset", userPresetName());
    object->setProperty ("modified", userModified());
    getSettings().setValue ("state", toSingleLineJson (holder));
}

//==============================================================================
juce::String AppState::getThemeSetting() { return getSettings().getValue ("theme", "light"); }

void AppState::setThemeSetting (const juce::String& theme) { getSettings().setValue ("theme", theme); }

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
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Tessavox Pro Aufnahmen");
}

bool AppState::isAutostartEnabled() { return platform::isAutostartEnabled(); }

void AppState::setAutostart (bool on)
{
    platform::setAutostart (on, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File AppState::getPresetsFolder() { return getAppDataFolder().getChildFile ("Presets"); }

} // namespace tvx
