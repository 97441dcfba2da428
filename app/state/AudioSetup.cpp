// Audio setup, microphone switching and per-microphone profiles of AppState.

#include "app/state/AppState.h"
#include "app/state/MicProfile.h"
#include "app/state/ParamsJson.h"
#include "engine/audio/AudioEngine.h"

namespace tvx
{
namespace
{
bool containsAny (const juce::String& text, std::initializer_list<const char*> fragments)
{
    for (const auto* fragment : fragments)
        if (text.containsIgnoreCase (fragment))
            return true;
    return false;
}
juce::String noCableText()
{
#if JUCE_WINDOWS
    return juce::String::fromUTF8 ("Kein VB-CABLE gefunden. Bitte zuerst installieren und den PC neu starten.");
#else
    // Here the cable is a sound-server sink and source pair the user creates (README), not a
    // driver to install.
    return juce::String::fromUTF8 ("Kein virtuelles Kabel gefunden. Bitte zuerst die Geräte \"CABLE Input\" und \"CABLE Output\" anlegen (siehe README).");
#endif
}
} // namespace

juce::StringArray AppState::outputNames() { return engine.getCableOutputNames(); }

void AppState::restoreAudioSetup()
{
    auto& settings = getSettings();

    const auto typeName = settings.getValue ("deviceType");
    if (typeName.isNotEmpty())
        engine.setDeviceType (typeName);
    engine.setSampleRateAndBufferSize (settings.getDoubleValue ("sampleRate", 48000.0), settings.getIntValue ("bufferSize", 256));

    engine.monitorVolume = (float) settings.getDoubleValue ("monitorVolume", 0.8);
    engine.monitorProcessed = settings.getBoolValue ("monitorProcessed", true);
    engine.cableRouting = settings.getBoolValue ("cableRouting", true);
    engine.monitoring = false; // never restored: monitoring is off after every start

    auto mic = settings.getValue ("inputDevice");
    if (mic.isEmpty())
        for (const auto& name : engine.getInputDeviceNames())
            if (! containsAny (name, { "CABLE Output", "VB-Audio" }))
            {
                mic = name;
                break;
            }
    if (mic.isNotEmpty())
    {
        loadMicProfile (mic);
        settings.setValue ("inputDevice", mic);
        engine.openInputDevice (mic); // keeps its error for the status and notifies
    }

    publishParams();

    // A stored cable that is missing now stays the engine's choice while no other cable is
    // there: the pair the keeper makes again right after this, one the sound server makes at
    // its start, or the page's button. The watchdog opens it once it is listed, as it does for
    // a cable that comes back; left unchosen, it came and nothing played into it.
    const auto outputs = outputNames();
    auto cable = settings.getValue ("cableDevice");
    bool listed = outputs.contains (cable);
    if (! listed)
    {
        if (const auto found = engine.findCableOutput(); found.isNotEmpty())
        {
            cable = found;
            listed = true;
        }
    }
    if (cable.isNotEmpty())
    {
        settings.setValue ("cableDevice", cable);
        if (listed)
            engine.openCableDevice (cable);
        else
            engine.awaitCableDevice (cable);
    }

    const auto monitor = settings.getValue ("monitorDevice");
    if (monitor.isNotEmpty() && outputs.contains (monitor))
        engine.openMonitorDevice (monitor);
}

void AppState::setInputDevice (const juce::String& name)
{
    const auto previous = getInputDeviceSetting();
    if (name == previous && engine.getStatus().inputOpen)
        return;

    saveMicProfile (previous);
    getSettings().setValue ("inputDevice", name);
    if (! loadMicProfile (name))
    {
        calibratedNoiseFloorDb = 0.0f;
        noiseProfile.clear();
        params.input.gainDb = 0.0f;
        if (ruleInForce())
            ruleBackupParams.input.gainDb = 0.0f;
        publishParams();
        // The input gain changed, so the controls must hear of it like of any other change.
        notifyParamsChanged();
    }
    engine.openInputDevice (name);
    notifyDevicesChanged();
}

bool AppState::loadMicProfile (const juce::String& deviceName)
{
    bool noiseProfileRejected = false;
    const auto profile = MicProfile::fromJsonText (getSettings().getValue (profileKeyFor (deviceName)), &noiseProfileRejected);
    if (! profile)
        return false;

    if (ruleInForce())
    {
        // Under a program rule the profile is the user's own state for this microphone: it
        // replaces what the rule set aside, and the rule's preset stays in force on top of it,
        // so neither microphone's values leak into the other's.
        ruleBackupParams = profile->params;
        ruleBackupPreset = profile->preset;
        ruleBackupModified = profile->modified;
        auto combined = params;
        combined.input = profile->params.input;
        combined.macros = profile->params.macros;
        combined.sanitize();
        params = combined;
    }
    else
    {
        params = profile->params;
        presetName = profile->preset;
        modified = profile->modified;
    }
    calibratedNoiseFloorDb = profile->noiseFloor;
    noiseRate = profile->noiseRate;
    noiseProfile = profile->noiseProfile;

    if (! noiseProfile.empty())
        engine.setNoiseProfile (noiseProfile);
    else if (noiseProfileRejected)
        engine.setNoiseProfile ({}); // a damaged profile must not leave the last microphone's noise in use

    publishParams();
    notifyParamsChanged();
    return true;
}

void AppState::saveMicProfile (const juce::String& deviceName)
{
    if (deviceName.isEmpty() || backupRestored || storedRecordsKept)
        return;

    MicProfile profile;
    profile.mic = deviceName;
    profile.params = userParams();
    profile.preset = userPresetName();
    profile.modified = userModified();
    profile.noiseFloor = calibratedNoiseFloorDb;
    profile.noiseRate = noiseRate;
    profile.noiseProfile = noiseProfile;
    getSettings().setValue (profileKeyFor (deviceName), profile.toJsonText());
}

bool AppState::chooseMonitorDevice()
{
    if (engine.getStatus().monitorOpen)
        return true;

    const auto outputs = outputNames();
    juce::String candidate = getSettings().getValue ("monitorDevice");
    if (candidate.isEmpty() || ! outputs.contains (candidate))
    {
        candidate.clear();
        for (const auto& name : outputs)
            if (! isCableName (name) && containsAny (name, { "Kopfh", "Headphone", "Headset", "HyperX" }))
            {
                candidate = name;
                break;
            }
    }
    if (candidate.isEmpty())
        for (const auto& name : outputs)
            if (! isCableName (name))
            {
                candidate = name;
                break;
            }
    if (candidate.isEmpty())
        return false;

    setMonitorDevice (candidate);
    return outputNames().contains (candidate);
}

void AppState::setMonitorDevice (const juce::String& name)
{
    getSettings().setValue ("monitorDevice", name);
    if (name.isNotEmpty() && name == getSettings().getValue ("cableDevice"))
        setMonitoring (false);
    engine.openMonitorDevice (name);
}

void AppState::setCableDevice (const juce::String& name)
{
    getSettings().setValue ("cableDevice", name);
    if (name.isNotEmpty())
        engine.openCableDevice (name);
    else
        engine.closeCableDevice();
}

juce::String AppState::reconnectCable()
{
    const auto name = engine.findCableOutput();
    if (name.isEmpty())
        return noCableText();
    setCableDevice (name);
    setCableRouting (true);
    return engine.getStatus().cableError;
}

void AppState::setMonitoring (bool on)
{
    const auto monitor = getSettings().getValue ("monitorDevice");
    if (on && monitor.isNotEmpty() && monitor == getSettings().getValue ("cableDevice"))
        on = false; // the voice would go back into the virtual microphone
    engine.monitoring = on;
    notifyDevicesChanged();
}

void AppState::setCableRouting (bool on)
{
    getSettings().setValue ("cableRouting", on);
    engine.cableRouting = on;
    notifyDevicesChanged();
}

void AppState::setMonitorProcessed (bool on)
{
    getSettings().setValue ("monitorProcessed", on);
    engine.monitorProcessed = on;
}

void AppState::setMonitorVolume (float gain)
{
    getSettings().setValue ("monitorVolume", (double) gain);
    engine.monitorVolume = gain;
}

void AppState::setDeviceType (const juce::String& typeName)
{
    getSettings().setValue ("deviceType", typeName);
    engine.setDeviceType (typeName);
}

void AppState::setSampleRateAndBufferSize (double sampleRate, int bufferSize)
{
    getSettings().setValue ("sampleRate", sampleRate);
    getSettings().setValue ("bufferSize", bufferSize);
    engine.setSampleRateAndBufferSize (sampleRate, bufferSize);
}

void AppState::applyCalibration (const CalibrationReport& report)
{
    if (! report.analysed)
        return;

    const auto macros = params.macros;
    params = report.proposed;
    params.macros = macros;
    params.sanitize();
    presetName = juce::String::fromUTF8 ("Kalibriert");
    modified = false;
    if (ruleInForce())
    {
        // A calibration is the user's own choice for this microphone: it must outlive the
        // program rule in force, and the profile written below holds the user's values.
        ruleBackupParams = params;
        ruleBackupPreset = presetName;
        ruleBackupModified = false;
    }
    calibratedNoiseFloorDb = report.noiseFloorDb + report.recommendedGainDb;
    noiseProfile = report.noiseProfile;
    noiseRate = engine.getStatus().inputSampleRate;
    engine.setNoiseProfile (noiseProfile);

    dirty = true;
    publishParams();
    saveMicProfile (getInputDeviceSetting());
    notifyParamsChanged();
}

CableDefaultMicOutcome AppState::setCableAsDefaultMicOnServer (const DefaultMicAccess& access, ServerCallCancel* cancel)
{
    CableDefaultMicOutcome outcome;
    const auto current = access.getDefaultName ? juce::String::fromUTF8 (access.getDefaultName (cancel).c_str()) : juce::String();
    if (current.isNotEmpty() && ! containsAny (current, { "CABLE Output", "VB-Audio", "Tessavox" }))
    {
        outcome.previousName = current;
        outcome.previousId = access.getDefaultId ? juce::String::fromUTF8 (access.getDefaultId (cancel).c_str()) : juce::String();
    }
    if (! access.setDefaultByName)
        outcome.error = juce::String::fromUTF8 ("Standardgerät konnte nicht gesetzt werden.");
    else
        outcome.error = juce::String::fromUTF8 (access.setDefaultByName ({ "CABLE Output", "VB-Audio Virtual Cable", "Tessavox Pro Microphone" }, cancel).c_str());
    return outcome;
}

juce::String AppState::cableSetAsDefaultMic (const CableDefaultMicOutcome& outcome)
{
    // Only a default that could be read is remembered: an empty id would wipe out the real
    // microphone remembered by an earlier call.
    if (outcome.previousName.isNotEmpty() && outcome.previousId.isNotEmpty())
    {
        getSettings().setValue ("prevDefaultMicId", outcome.previousId);
        getSettings().setValue ("prevDefaultMicName", outcome.previousName);
    }
    return outcome.error;
}

juce::String AppState::restoreDefaultMicOnServer (const DefaultMicAccess& access, const juce::String& id, ServerCallCancel* cancel)
{
    if (id.isEmpty())
        return juce::String::fromUTF8 ("Es wurde kein früheres Standardmikrofon gespeichert.");
    if (! access.setDefaultById)
        return juce::String::fromUTF8 ("Standardgerät konnte nicht gesetzt werden.");
    return juce::String::fromUTF8 (access.setDefaultById (id.toStdString(), cancel).c_str());
}

void AppState::previousDefaultMicRestored (const juce::String& error)
{
    if (error.isEmpty())
        getSettings().removeValue ("prevDefaultMicId");
}
} // namespace tvx
