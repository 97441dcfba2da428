/*
 * Builds the dashboard and keeps it in step with the engine and the shared parameters, which it
 * never stores itself. User actions go out through `appState`, and refreshFromState() brings
 * parameter values back without notifications, so a refresh cannot trigger the edit handlers.
 * tick() takes the live values from the audio chain and one engine status per call, fills meters
 * and tiles, and derives the diagnostics from the same numbers. Several tables are tied together
 * by index: titles, tiles and `TileIndex`, or knob specs and `knobs`. Events that last a moment
 * stay visible through counters measured in ticks, so their duration depends on how often tick()
 * is called.
 */
#include "ui/DashboardPage.h"

#include "app/Translation.h"
#include "engine/core/Health.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

namespace
{
// Linear amplitude to decibels with a floor of -120 dB: 1.0 gives 0, 0.5 about -6, and zero or a
// negative value gives the floor without reaching log10(), which has no finite result there.
float gainToDb (float x)
{
    return x > 0.0f ? std::max (20.0f * std::log10 (x), -120.0f) : -120.0f;
}

// The literals here hold umlauts and dashes as UTF-8 bytes; juce::String's plain `const char*`
// constructor expects ASCII, so such texts have to pass through this function.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The device name before its first "(" (the whole name without one), trimmed; translated first,
    since the cut name ("USB-Mikrofon" of the demonstration device) is no key. */
juce::String shortDeviceName (const juce::String& name)
{
    return translateUi (name).upToFirstOccurrenceOf ("(", false, false).trim();
}

// Ties a caption to the macro it edits. The member pointer lets one loop serve all knobs for
// reading and writing, so no code depends on a particular macro.
struct KnobSpec
{
    const char* caption;
    const char* tooltip;
    float Macros::*field;
};

// The position in this table is the knob's index in `knobs`: macrosChanged() and
// refreshFromState() both use `knobSpecs[i].field` for `knobs[i]`. Reordering rows moves knobs on
// screen and is harmless; a new row also needs the array size and the layout for eight knobs
// adapted.
const KnobSpec knobSpecs[8] = {
    { "Wärme", "Mehr Grundton und sanfte Sättigung", &Macros::warmth },
    { "Bass", "Tiefen-Shelf und tiefer liegender Hochpass", &Macros::bass },
    { "Klarheit", "Weniger Mulm, mehr Brillanz und Obertöne", &Macros::clarity },
    { "Präsenz", "Präsenzband um 4 kHz, De-Esser greift mit", &Macros::presence },
    { "Kompression", "Threshold, Ratio und Makeup gemeinsam", &Macros::compression },
    { "Rauschunterdr.", "Stufe der Rauschunterdrückung und Gate-Tiefe", &Macros::noise },
    { "Natürlichkeit", "Höher = insgesamt zurückhaltendere Bearbeitung", &Macros::naturalness },
    { "Ausgang", "Lautstärke des virtuellen Mikrofons (Limiter schützt weiter)", &Macros::output },
};

// Must follow the order of `TileIndex`, because the constructor creates the tiles from this table
// and tick() addresses them by the enum. The order on screen is set separately by `tileOrder`.
const char* const tileTitles[8] = { "Mikrofon", "Virtuelles Mikrofon", "Latenz (gemessen/berechnet)", "Audio-Auslastung",
                                    "Rauschboden", "Aktives Preset", "Sprachaktivität", "Aussetzer" };

/** Tile order on screen (the preset tile comes before the noise floor). */
const int tileOrder[8] = { DashboardPage::microphoneTile, DashboardPage::cableTile, DashboardPage::latencyTile,
                           DashboardPage::loadTile, DashboardPage::presetTile, DashboardPage::noiseFloorTile,
                           DashboardPage::speechTile, DashboardPage::dropoutTile };

void styleHeading (juce::Label& label, const char* text)
{
    label.setText (utf8 (text), juce::dontSendNotification);
    label.setFont (makeFont (17.0f, true));
}
} // namespace

// Creates the controls, then connects their handlers. The final refreshFromState() needs all of
// them in place: the noise box must have its items and the knobs must exist before values can be
// put into them.
DashboardPage::DashboardPage (tvx::AppState& state)
    : Page (state)
{
    auto& engine = appState.getEngine();
    // Holds a reference to the engine, not a status; each call asks for a fresh one. The function
    // can be replaced, and tick() copes with an empty one.
    engineStatus = [&engine]
    { return engine.getStatus(); };

    for (auto* meter : { &inputMeter, &outputMeter, &gateMeter, &deEsserMeter, &compMeter, &limiterMeter })
        content.addAndMakeVisible (*meter);

    // The view only points at the analyser. tick() updates that analyser and repaints the view
    // when the update reports a change.
    spectrumView.mode = 1;
    spectrumView.analyser = &spectrum;
    content.addAndMakeVisible (spectrumView);

    for (auto* title : tileTitles)
    {
        // The array owns the tile; its index is the `TileIndex` value used later.
        auto* tile = tiles.add (new StatusTile (utf8 (title)));
        tile->setStatus ({}, Palette::textMuted);
        content.addAndMakeVisible (tile);
    }

    calibrateButton.setButtonText ("Auto-Kalibrierung starten");
    calibrateButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    // `navigate` may be unset, and calling an empty std::function would throw.
    calibrateButton.onClick = [this]
    {
        if (navigate)
            navigate (calibrationPage);
    };
    content.addAndMakeVisible (calibrateButton);

    muteButton.setButtonText ("Mikrofon stumm");
    // The button flips its own state before onClick runs, so the handler reads the new state and
    // passes it on.
    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonOnColourId, Palette::danger);
    muteButton.onClick = [this]
    { appState.setMuted (muteButton.getToggleState()); };
    content.addAndMakeVisible (muteButton);

    monitorButton.setButtonText (utf8 ("Mithören"));
    monitorButton.setClickingTogglesState (true);
    monitorButton.setTooltip (utf8 ("Eigene Stimme über das Monitoring-Gerät mithören (Kopfhörer verwenden!)"));
    monitorButton.onClick = [this]
    { appState.setMonitoring (monitorButton.getToggleState()); };
    content.addAndMakeVisible (monitorButton);

    presetBox.setTextWhenNothingSelected (utf8 ("Preset wählen ..."));
    presetBox.onChange = [this]
    { presetChosen(); };
    content.addAndMakeVisible (presetBox);

    styleHeading (macroHeading, "Smarte Klangregler");
    content.addAndMakeVisible (macroHeading);
    styleHeading (diagnosticsHeading, "Diagnose");
    content.addAndMakeVisible (diagnosticsHeading);

    diagnosticsText.setMultiLine (true, true);
    diagnosticsText.setReadOnly (true);
    diagnosticsText.setCaretVisible (false);
    diagnosticsText.setFont (makeFont (14.0f, false));
    diagnosticsText.setIndents (10, 8);
    content.addAndMakeVisible (diagnosticsText);

    styleHeading (activationHeading, "Mikrofon-Aktivierung & Rauschunterdrückung");
    content.addAndMakeVisible (activationHeading);

    // The threshold handle is drawn in the text colour: white only in the dark theme.
    activationHint.setText (Palette::isDark ? utf8 ("Ziehe den weißen Regler knapp über den Pegel, den Tastatur und Hintergrund erreichen, "
                                                    "aber unter deine normale Sprechlautstärke. Kurze Klicks öffnen das Mikro nicht.")
                                            : utf8 ("Ziehe den dunklen Regler knapp über den Pegel, den Tastatur und Hintergrund erreichen, "
                                                    "aber unter deine normale Sprechlautstärke. Kurze Klicks öffnen das Mikro nicht."),
                            juce::dontSendNotification);
    activationHint.setFont (makeFont (13.0f, false));
    activationHint.setColour (juce::Label::textColourId, Palette::textSecondary);
    activationHint.setJustificationType (juce::Justification::topLeft);
    activationHint.setMinimumHorizontalScale (1.0f);
    content.addAndMakeVisible (activationHint);

    // Switches between a full mute below the threshold and an ordinary gate; both need the gate
    // enabled, so the handler enables it either way. Switching off limits the depth to 18 dB: a
    // range of 90 becomes 18, while 12 stays 12.
    voiceActivationToggle.setButtonText ("Sprachaktivierung (unter der Schwelle komplett stumm)");
    voiceActivationToggle.onClick = [this]
    {
        const bool on = voiceActivationToggle.getToggleState();
        appState.updateParams ([on] (ChainParams& p)
                               {
                                   p.gate.enabled = true;
                                   p.gate.mode = on ? 1 : 0;
                                   p.gate.rangeDb = on ? 90.0f : std::min (p.gate.rangeDb, 18.0f); });
    };
    content.addAndMakeVisible (voiceActivationToggle);

    // The meter reports a dragged threshold here, and tick() hands the stored value back to it, so
    // the handle follows the parameters.
    activationMeter.onThresholdChanged = [this] (float v)
    { appState.updateParams ([v] (ChainParams& p)
                             { p.gate.thresholdDb = v; }); };
    content.addAndMakeVisible (activationMeter);

    // The ids are a contract with noiseBoxId() and applyNoiseBoxId(): 1 is off, 2 to 4 are the
    // three levels of engine 1, 5 to 7 those of engine 0. Changing an id here means changing both
    // functions.
    noiseBox.addItem (utf8 ("Rauschunterdrückung: Aus"), 1);
    noiseBox.addItem (utf8 ("KI · Leicht"), 2);
    noiseBox.addItem (utf8 ("KI · Ausgeglichen"), 3);
    noiseBox.addItem (utf8 ("KI · Stark (maximal)"), 4);
    noiseBox.addItem (utf8 ("Klassisch · Leicht"), 5);
    noiseBox.addItem (utf8 ("Klassisch · Ausgeglichen"), 6);
    noiseBox.addItem (utf8 ("Klassisch · Stark"), 7);
    noiseBox.onChange = [this]
    {
        const int id = noiseBox.getSelectedId();
        // A combo box reports 0 when no item is selected, which must not become a parameter edit.
        if (id <= 0)
            return;
        appState.updateParams ([id] (ChainParams& p)
                               { applyNoiseBoxId (p, id); });
    };
    content.addAndMakeVisible (noiseBox);

    for (const auto& spec : knobSpecs)
    {
        auto* knob = knobs.add (new Knob (utf8 (spec.caption), 0.0, 100.0, 1.0, {}, 0.0, 0, false));
        knob->slider.setDoubleClickReturnValue (true, 50.0);
        knob->slider.setTooltip (utf8 (spec.tooltip));
        // Each knob uses the same handler, since the macros are sent as one complete set.
        knob->slider.onValueChange = [this]
        { macrosChanged(); };
        content.addAndMakeVisible (knob);
    }

    refreshFromState();
}

// Deletes the knobs while the other members and the Page base still exist, instead of leaving it
// to the order of member destruction.
DashboardPage::~DashboardPage()
{
    knobs.clear();
}

// The limits belong to the worse colour: with 30 and 60, a value of 29.9 is `success`, 30 is
// `warning` and 60 is `danger`. NaN fails both comparisons and therefore also ends as `danger`.
juce::Colour DashboardPage::thresholdColour (float value, float a, float b)
{
    if (value < a)
        return Palette::success;
    if (value < b)
        return Palette::warning;
    return Palette::danger;
}

// Gives two lines: the shortened name, then the rate in kHz and the channel count. Just the count
// 1 takes the singular.
juce::String DashboardPage::microphoneTileText (const juce::String& inputName, double sampleRate, int channels)
{
    return shortDeviceName (inputName) + "\n" + formatUiNumber (sampleRate / 1000.0, 1) + utf8 (" kHz · ") + juce::String (channels)
           + (channels == 1 ? utf8 (" Kanal") : utf8 (" Kanäle"));
}

// Level 0 means off whatever the engine, so it is tested first. Level 2 gives 3 with engine 1 and
// 6 with engine 0. Levels must stay within 0 to 3: a level 4 of engine 1 would yield 5, which
// already stands for level 1 of engine 0.
int DashboardPage::noiseBoxId (const ChainParams& params)
{
    if (params.noise.level == 0)
        return 1;
    return params.noise.engine == 1 ? params.noise.level + 1 : params.noise.level + 4;
}

// The inverse of noiseBoxId(): id 6 sets engine 0 and level 2, which maps back to 2 + 4 = 6. Id 1
// changes only the level, so the engine chosen before is kept while suppression is off.
void DashboardPage::applyNoiseBoxId (ChainParams& params, int id)
{
    if (id == 1)
        params.noise.level = 0;
    else if (id >= 2 && id <= 4)
    {
        params.noise.engine = 1;
        params.noise.level = id - 1;
    }
    else if (id >= 5 && id <= 7)
    {
        params.noise.engine = 0;
        params.noise.level = id - 4;
    }
}

void DashboardPage::presetChosen()
{
    // The ids index the list the box was filled from, so a preset file added or renamed since
    // then cannot shift the choice to another preset.
    const int id = presetBox.getSelectedId();
    // Id 0 means that no item is selected, as when the box shows a preset name missing from its
    // list; the range check keeps it from becoming index -1.
    if (id >= 1 && id <= boxPresets.size())
        appState.applyPreset (boxPresets.getReference (id - 1));
}

// Collects all knobs into one set, not just the one that moved. refreshFromState() sets the
// sliders silently; otherwise this would run in the middle of its loop and send a mixture of new
// and old values.
void DashboardPage::macrosChanged()
{
    Macros macros;
    for (int i = 0; i < knobs.size(); ++i)
        macros.*(knobSpecs[i].field) = (float) knobs[i]->slider.getValue();
    appState.setMacros (macros);
}

// One line of name, size and modification time per file, so an added, removed, renamed or
// rewritten file changes the result without any file being opened. Subfolders are not searched.
juce::String DashboardPage::presetFolderSignature()
{
    juce::String signature;
    auto files = AppState::getPresetsFolder().findChildFiles (juce::File::findFiles, false, "*");
    // The order of a directory listing is not guaranteed; unsorted, the same files could give a
    // different signature and force a needless rebuild.
    files.sort();
    for (const auto& file : files)
        signature << file.getFileName() << '|' << file.getSize() << '|' << file.getLastModificationTime().toMilliseconds() << '\n';
    return signature;
}

void DashboardPage::refreshPresetList()
{
    const auto name = appState.getPresetName();
    const auto signature = presetFolderSignature();
    // `listValid` is needed for the first call: with an empty preset name and an empty folder, the
    // initial empty strings would already match and the list would never be read.
    if (listValid && name == listPresetName && signature == listFolderSignature)
        return;

    listValid = true;
    listPresetName = name;
    listFolderSignature = signature;
    // The box works on its own copy, so its ids keep matching until the next rebuild.
    boxPresets = appState.getPresets();

    presetBox.clear (juce::dontSendNotification);
    // Nameless entries get no item, yet the ids still count them: for "A", "", "C" the box holds
    // ids 1 and 3, and id - 1 remains the correct index in `boxPresets`.
    for (int i = 0; i < boxPresets.size(); ++i)
        if (boxPresets.getReference (i).name.isNotEmpty())
            presetBox.addItem (boxPresets.getReference (i).name, i + 1);
}

// Brings every edit control in line with the parameters after a change made elsewhere. All setters
// use dontSendNotification, as a notification would write the value straight back through the
// handlers.
void DashboardPage::refreshFromState()
{
    const auto& p = appState.getParams();
    // The binding's test for a held slider is an optional function; without one, the slider's own
    // mouse state decides.
    const bool haveHeld = (bool) binding.isHeldByMouse;
    for (int i = 0; i < knobs.size(); ++i)
    {
        auto& slider = knobs[i]->slider;
        const bool held = haveHeld ? binding.isHeldByMouse (slider) : slider.isMouseButtonDown();
        // A knob being dragged keeps its position, or a refresh would pull it away from under the
        // mouse.
        if (! held)
            slider.setValue (p.macros.*(knobSpecs[i].field), juce::dontSendNotification);
    }

    voiceActivationToggle.setToggleState (p.gate.enabled && p.gate.mode == 1, juce::dontSendNotification);
    noiseBox.setSelectedId (noiseBoxId (p), juce::dontSendNotification);

    // The list has to be current before the selection, since the ids set below index `boxPresets`.
    refreshPresetList();
    int selected = 0;
    for (int i = 0; i < boxPresets.size(); ++i)
        if (boxPresets.getReference (i).name.isNotEmpty() && boxPresets.getReference (i).name == appState.getPresetName())
            selected = i + 1; // the last one when names repeat
    if (selected > 0)
        presetBox.setSelectedId (selected, juce::dontSendNotification);
    else
    {
        // Clearing the selection also blanks the text, so the name has to be written afterwards.
        // The box then shows a preset that is not in the list, with no item selected.
        presetBox.setSelectedId (0, juce::dontSendNotification);
        presetBox.setText (appState.getPresetName(), juce::dontSendNotification);
    }

    muteButton.setToggleState (p.input.mute, juce::dontSendNotification);
    const auto muteText = p.input.mute ? juce::String ("Stumm geschaltet") : juce::String ("Mikrofon stumm");
    if (muteButton.getButtonText() != muteText)
    {
        muteButton.setButtonText (muteText);
        muteButton.repaint();
    }
}

// Runs a whole tick so the tiles and diagnostics show the device change at once. It also counts as
// a tick: peak hold and counters move on by one step.
void DashboardPage::devicesChanged()
{
    tick();
}

// The periodic update. The counters are set and read before the last ones are lowered near the
// end, so the order of the blocks matters.
void DashboardPage::tick()
{
    auto& engine = appState.getEngine();
    auto& chain = engine.chain;

    if (spectrum.update (engine)) // a spectrum at rest is neither analysed nor drawn again
        spectrumView.repaint();

    // Reading and resetting in one atomic step means a peak arriving in between is not lost, and
    // the next tick sees only newer samples. DevicesPage::tick() empties the same value, so each
    // reader gets the peak since the last read by either.
    const float peakInDb = gainToDb (chain.peakIn.exchange (0.0f));
    inputMeter.setLevels (gainToDb (chain.rmsIn.load()), peakInDb);
    // Rises at once and falls by 0.3 dB per tick: after a peak of -10 dB, ten quiet ticks leave
    // -13 dB. The diagnostics use this as speech level, so short pauses between words do not look
    // like a quiet microphone.
    peakHoldDb = std::max (peakHoldDb - 0.3f, peakInDb);
    outputMeter.setLevels (gainToDb (chain.rmsOut.load()), gainToDb (chain.peakOut.exchange (0.0f)));

    gateMeter.setReduction (chain.gateGainDb.load());
    deEsserMeter.setReduction (chain.deEsserReductionDb.load());
    compMeter.setReduction (chain.compReductionDb.load());
    limiterMeter.setReduction (chain.limiterGainDb.load());

    const auto& p = appState.getParams();
    activationMeter.setState (chain.gateLevelDb.load(), p.gate.thresholdDb, chain.gateOpen.load(), p.gate.enabled && p.gate.mode == 1);

    // One snapshot serves all tiles and the diagnostics, so they cannot contradict each other
    // within a tick. An empty function gives a default status.
    const auto status = engineStatus ? engineStatus() : EngineStatus {};
    // Both are required: routing can be switched on while the cable device is not open.
    const bool cableActive = engine.cableRouting.load() && status.cableOpen;

    if (status.inputOpen)
        tiles[microphoneTile]->setStatus (microphoneTileText (status.inputName, status.inputSampleRate, status.inputChannels),
                                          Palette::success);
    else
        tiles[microphoneTile]->setStatus (status.inputLost ? utf8 ("Verbindung verloren – warte auf Gerät") : utf8 ("Kein Mikrofon aktiv"),
                                          Palette::danger);

    if (status.cableFound)
        tiles[cableTile]->setStatus (cableActive ? utf8 ("Aktiv: \"CABLE Output\"") : utf8 ("Nicht verbunden"),
                                     cableActive ? Palette::success : Palette::warning);
    else
        tiles[cableTile]->setStatus ("Virtuelles Kabel fehlt", Palette::danger); // the sink "CABLE Input" is not there

    tiles[latencyTile]->setStatus (status.inputOpen ? formatUiNumber (status.latencyMs, 1) + utf8 (" ms (Mikrofon → virtuelles Mikrofon)")
                                                    : utf8 ("–"),
                                   thresholdColour (status.latencyMs, 30.0f, 60.0f));
    // `cpuLoad` is a fraction: 0.42 is shown as 42 percent, but the colour limits 0.5 and 0.8
    // compare the raw value.
    tiles[loadTile]->setStatus (formatUiNumber (status.cpuLoad * 100.0f, 1) + " % des Zeitbudgets",
                                thresholdColour (status.cpuLoad, 0.5f, 0.8f));
    tiles[presetTile]->setStatus (appState.getPresetName() + (appState.isModified() ? translateUi (utf8 (" (geändert)")) : juce::String()),
                                  Palette::accent);

    const float noiseFloor = chain.noiseFloorDb.load();
    // Less noise is better, so the scale runs upwards from good to bad: -60 is `success`, -50 is
    // `warning`, and -45 or louder is `danger`.
    tiles[noiseFloorTile]->setStatus (formatUiNumber (noiseFloor, 1) + " dBFS", thresholdColour (noiseFloor, -55.0f, -45.0f));

    // The tile changes immediately, but `speechCounter` keeps speech "recent" for the diagnostics
    // over the next nine silent ticks; the tenth brings it to 0.
    if (chain.speechActive.load())
    {
        speechCounter = 10;
        tiles[speechTile]->setStatus ("Sprache erkannt", Palette::success);
    }
    else
    {
        speechCounter = std::max (0, speechCounter - 1);
        tiles[speechTile]->setStatus ("Stille", Palette::textMuted);
    }

    // The chain supplies a running total, so a change against the last total marks new clipping.
    // The flag then holds for 90 ticks, this one included, because the counter is lowered only
    // after it has been read.
    const int clips = chain.clippedInputSamples.load();
    if (clips != lastClipCount)
    {
        clipCounter = 90;
        lastClipCount = clips;
    }
    // Works like the clip counter, but for 150 ticks, and also colours the dropout tile. The
    // tile's number remains the total after the colour has returned to `success`.
    if (status.dropouts != lastUnderrunCount)
    {
        underrunCounter = 150;
        lastUnderrunCount = status.dropouts;
    }
    tiles[dropoutTile]->setStatus (juce::String (status.dropouts) + (status.dropouts == 1 ? utf8 (" Pufferunterlauf") : utf8 (" Pufferunterläufe")),
                                   underrunCounter > 0 ? Palette::warning : Palette::success);

    auto& settings = appState.getSettings();
    const auto monitorDevice = settings.getValue ("monitorDevice");
    HealthInput in;
    in.inputOpen = status.inputOpen;
    in.inputLost = status.inputLost;
    in.cableInstalled = status.cableFound;
    in.cableActive = cableActive;
    in.monitoring = engine.monitoring.load();
    in.monitorOnLoudspeaker = isLoudspeakerName (monitorDevice);
    // The check for an empty name matters: with neither device chosen, the two empty settings
    // would be equal and count as monitoring into the cable.
    in.monitorIsCable = monitorDevice.isNotEmpty() && monitorDevice == settings.getValue ("cableDevice");
    in.speechLevelDb = peakHoldDb;
    in.noiseFloorDb = noiseFloor;
    in.calibratedNoiseFloorDb = appState.getCalibratedNoiseFloorDb();
    in.speechRecent = speechCounter > 0;
    in.clipRecent = clipCounter > 0 ? 1 : 0;
    in.underrunRecent = underrunCounter > 0 ? 1 : 0;
    in.cpuLoad = status.cpuLoad;
    in.digitalSilence = status.inputSilent;
    // An error text counts only while the input is closed; once a device is open, it has no
    // bearing on the format.
    in.formatError = status.inputError.isNotEmpty() && ! status.inputOpen;
    lastHealthInput = in;
    clipCounter = std::max (0, clipCounter - 1);
    underrunCounter = std::max (0, underrunCounter - 1);

    juce::String text;
    for (const auto& issue : evaluateHealth (in))
    {
        // Severity 2 is an error, 1 a warning, and every other value a hint.
        const char* label = issue.severity == 2 ? "FEHLER" : issue.severity == 1 ? "WARNUNG"
                                                                                 : "HINWEIS";
        text << translateUi (label) << "  " << translateUi (juce::String::fromUTF8 (issue.title.c_str())) << "\n    "
             << translateUi (juce::String::fromUTF8 (issue.message.c_str())) << "\n";
    }
    if (text.isEmpty())
        text = translateUi (utf8 ("Alles in Ordnung – keine Probleme erkannt."));
    // Replacing the text drops any selection the user has made in it, so the editor is left alone
    // while the findings stay the same.
    if (text != lastDiagnostics)
    {
        lastDiagnostics = text;
        diagnosticsText.setText (text, false);
    }

    // Monitoring can also be switched on the devices page, so the button follows the engine and
    // not its own last click.
    monitorButton.setToggleState (engine.monitoring.load(), juce::dontSendNotification);
}

// Places everything for the given width and returns the total height. Offsets accumulate
// downwards: `y0` for the extra button row, `D` for the tile rows, `E` for a moved noise box, `F`
// for a second knob row. A block that grows must feed the next offset, or the parts below overlap
// it.
int DashboardPage::layoutContent (int width)
{
    const int W = width;
    // Below 860 px the monitor and mute buttons would cover the preset box: they take a row of
    // their own and everything below moves down by 46 px.
    const int topShift = W < 860 ? 46 : 0;
    calibrateButton.setBounds (20, 20, 230, 38);
    presetBox.setBounds (264, 20, 260, 38);
    if (topShift > 0)
    {
        monitorButton.setBounds (20, 66, 140, 38);
        muteButton.setBounds (172, 66, 150, 38);
    }
    else
    {
        // At 860 px the monitor button starts at 540, 16 px to the right of the preset box, which
        // ends at 524.
        monitorButton.setBounds (W - 320, 20, 140, 38);
        muteButton.setBounds (W - 170, 20, 150, 38);
    }

    const int y0 = topShift;
    inputMeter.setBounds (20, y0 + 74, 50, 270);
    outputMeter.setBounds (76, y0 + 74, 50, 270);
    gateMeter.setBounds (140, y0 + 74, 42, 270);
    deEsserMeter.setBounds (186, y0 + 74, 42, 270);
    compMeter.setBounds (232, y0 + 74, 42, 270);
    limiterMeter.setBounds (278, y0 + 74, 42, 270);
    spectrumView.setBounds (332, y0 + 74, W - 352, 270);

    const int C = W <= 1100 ? 2 : 4;
    // Leaves 20 px at both sides and 12 px between tiles: for W = 1200 and four columns, (1200 -
    // 48 - 28) / 4 = 281, and the last tile ends at 20 + 3 * 293 + 281 = 1180.
    const int TW = (W - 12 * C - 28) / C;
    for (int i = 0; i < 8; ++i)
        tiles[tileOrder[i]]->setBounds (20 + (TW + 12) * (i % C), y0 + 362 + 82 * (i / C), TW, 72);

    // Height of the tile rows at 82 px each: four columns make two rows and 164 px, two columns
    // make four rows and 328 px.
    const int D = 82 * (8 / C) + y0;
    activationHeading.setBounds (20, D + 372, std::min (600, W - 40), 26);
    activationHint.setBounds (20, D + 400, W - 40, 36);
    voiceActivationToggle.setBounds (20, D + 438, 460, 28);
    // The noise box keeps the toggle's row while both fit, else it goes under the toggle.
    const int noiseShift = W - 320 < 20 + 460 + 12 ? 38 : 0;
    // The two fit side by side from W = 812 on; below that, the box gets its own row and the rest
    // moves down by 38 px.
    if (noiseShift > 0)
        noiseBox.setBounds (20, D + 472, 300, 30);
    else
        noiseBox.setBounds (W - 320, D + 438, 300, 30);

    const int E = D + noiseShift;
    activationMeter.setBounds (20, E + 474, W - 40, 56);
    macroHeading.setBounds (20, E + 542, 400, 26);

    // Eight knobs in a row while each one's caption fits above it ("Rauschunterdr." and
    // "Natürlichkeit" need about 100 px), else two rows of four.
    int captionWidth = 0;
    for (auto* knob : knobs)
    {
        const auto font = knob->label.getFont();
        const auto border = knob->label.getBorderSize().getLeftAndRight();
        // Measures the translated caption, since its width varies with the language. Rounding up,
        // the label's border and 2 spare pixels keep it from being cut off.
        captionWidth = std::max (captionWidth, (int) std::ceil (font.getStringWidthFloat (translateUi (knob->label.getText()))) + border + 2);
    }
    // With captions of 100 px, W = 900 gives 860 / 8 - 6 = 101 and one row; W = 860 gives 102 - 6
    // = 96 and two rows.
    const int perRow = (W - 40) / 8 - 6 >= captionWidth ? 8 : 4;
    // The cell width is capped at 120, so wide pages leave space at the right instead of
    // stretching the knobs.
    const int S = std::min ((W - 40) / perRow, 120);
    for (int i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (20 + (i % perRow) * S, E + 572 + (i / perRow) * 112, S - 6, 104);

    const int F = E + (perRow == 8 ? 0 : 112);
    diagnosticsHeading.setBounds (20, F + 688, 400, 26);
    diagnosticsText.setBounds (20, F + 718, W - 40, 150);
    // The diagnostics end at F + 868; the other 20 px are the bottom margin.
    return F + 888;
}

} // namespace tvx::ui
