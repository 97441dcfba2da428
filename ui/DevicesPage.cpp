/*
 * Lets the user choose microphone and monitoring device, and records a short test to compare the
 * original with the processed voice. Device choices go to `appState`, while the lists show what
 * the engine reports, plus a stored choice whose device is away. The test is a small state machine
 * without blocking: startTest() starts the engine's capture and sets `captureRunning`, tick()
 * follows it, and either finishCapture() or captureFailed() ends it. Both clear the flag and
 * enable the test button again, so any new way out of a test has to do the same. Status texts are
 * rebuilt from the engine's status on each tick.
 */
#include "ui/DevicesPage.h"

#include "app/Translation.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/VoiceChain.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SectionLayout.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Amplitude to decibels, never below -120, so a silent input gives the meter a finite value.
float levelDb (float x)
{
    return x > 0.0f ? std::max (20.0f * std::log10 (x), -120.0f) : -120.0f;
}

/** Selects the item with exactly this text, without notification; false when there is none. */
bool selectByText (juce::ComboBox& box, const juce::String& text)
{
    // The comparison is exact, including case, and the first of several equal names wins.
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            box.setSelectedItemIndex (i, juce::dontSendNotification);
            return true;
        }
    return false;
}

// For texts of several lines: with a minimum scale of 1.0 the label wraps long text instead of
// squeezing it, which layoutContent() relies on when it measures the height.
void styleLine (juce::Label& label, juce::Colour colour)
{
    label.setFont (makeFont (13.0f, false));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
}

// Length of the test recording; the timeout below and the "5 Sekunden" in the texts have to be
// changed along with it.
constexpr double testSeconds = 5.0;
constexpr double captureTimeoutMs = 15000.0; // three times the test, then a stalled microphone counts as lost
} // namespace

// Builds the three cards, loads the stored monitoring settings, connects the handlers and fills
// the lists last. Stored values are set without notification, so opening the page does not write
// them back.
DevicesPage::DevicesPage (tvx::AppState& state)
    : Page (state), micSection ("Mikrofon", utf8 ("Wähle dein Aufnahmegerät. Tessavox Pro verarbeitet intern immer mit 32-Bit-Fließkomma (Mono)."), false), monitorSection (utf8 ("Mithören (Monitoring)"), utf8 ("Höre deine bearbeitete Stimme in Echtzeit über Kopfhörer. Über Lautsprecher droht Rückkopplung."), false), testSection ("Live-Testaufnahme", utf8 ("Nimmt 5 Sekunden auf und spielt sie direkt im A/B-Vergleich ab (Original / bearbeitet)."), false), gainKnob ("Digitaler Gain", -24.0, 36.0, 0.1, " dB", 0.0, 1, false), levelMeter ("Pegel", LevelMeter::levelKind)
{
    auto& engine = appState.getEngine();
    engineStatus = [&engine]
    { return engine.getStatus(); };
    // Renders with the parameters in force when the recording ends, not those at its start. An
    // empty noise profile is passed as a null pointer. The result must have as many samples as the
    // input, or finishCapture() rejects it.
    renderProcessed = [this] (const std::vector<float>& samples, double rate)
    {
        const auto& profile = appState.getNoiseProfile();
        return renderOffline (appState.effectiveParams(), samples, rate, profile.empty() ? nullptr : &profile);
    };

    for (auto* section : { &micSection, &monitorSection, &testSection })
        content.addAndMakeVisible (*section);

    // The controls are children of their card, so layoutContent() places them in the card's
    // coordinates, not the page's.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &micCombo, &rescanButton, &channelCombo, &muteToggle, &gainKnob,
                                                                        &levelMeter, &deviceInfoLabel, &gainHintLabel })
        micSection.addAndMakeVisible (c);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &monitorCombo, &monitorToggle, &processedToggle, &volumeSlider, &monitorStatusLabel })
        monitorSection.addAndMakeVisible (c);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &testButton, &playAButton, &playBButton, &stopButton, &testStatusLabel })
        testSection.addAndMakeVisible (c);

    channelCombo.addItem (utf8 ("Beide Kanäle mischen"), 1);
    channelCombo.addItem ("Nur linker Kanal (Eingang 1)", 2);
    channelCombo.addItem ("Nur rechter Kanal (Eingang 2)", 3);
    // The binding's number goes unchanged into `p.input.channel` and back, so the order of the
    // items above must keep matching the channel values.
    binding.bindComboBox (
        channelCombo, [] (const ChainParams& p)
        { return p.input.channel; },
        [] (ChainParams& p, int index)
        { p.input.channel = index; });
    // The accessor returns a reference, so one function serves for both reading and writing the
    // parameter.
    binding.bindSlider (gainKnob.slider, [] (ChainParams& p) -> float&
                        { return p.input.gainDb; });
    muteToggle.setButtonText ("Stumm");
    binding.bindToggle (muteToggle, [] (ChainParams& p) -> bool&
                        { return p.input.mute; });

    styleLine (deviceInfoLabel, Palette::textSecondary);
    styleLine (gainHintLabel, Palette::warning.withAlpha ((juce::uint8) 230));
    // The Linux wording: the device's input volume is set in the system's sound settings.
    gainHintLabel.setText (utf8 ("Hinweis: Mikrofonvorverstärkung (Hardware-Gain) und Phantomspeisung (48 V) stellst du direkt am Mikrofon bzw. "
                                 "Audio-Interface ein, die Eingangslautstärke des Geräts in den Soundeinstellungen des Systems. Der Regler hier ist "
                                 "ein digitaler Gain."),
                           juce::dontSendNotification);
    styleLine (monitorStatusLabel, Palette::textSecondary);
    styleLine (testStatusLabel, Palette::textSecondary);

    monitorToggle.setButtonText (utf8 ("Mithören aktiv"));
    processedToggle.setButtonText (utf8 ("Bearbeitete Stimme hören"));
    auto& settings = appState.getSettings();
    processedToggle.setToggleState (settings.getBoolValue ("monitorProcessed", true), juce::dontSendNotification);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    volumeSlider.setRange (0.0, 100.0, 1.0);
    volumeSlider.setTextValueSuffix (" %");
    // The setting holds a fraction and the slider a percentage: the default 0.8 is shown as 80,
    // and the change handler divides by 100 again.
    volumeSlider.setValue (settings.getDoubleValue ("monitorVolume", 0.8) * 100.0, juce::dontSendNotification);

    rescanButton.setButtonText (utf8 ("Geräte neu suchen"));
    testButton.setButtonText ("5 s Testaufnahme");
    testButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    playAButton.setButtonText ("A: Original");
    playBButton.setButtonText ("B: Bearbeitet");
    stopButton.setButtonText ("Stopp");
    // There is nothing to play until finishCapture() has loaded a recording.
    playAButton.setEnabled (false);
    playBButton.setEnabled (false);

    monitorCombo.setTextWhenNothingSelected (utf8 ("Kopfhörer wählen ..."));

    // An empty text means no device is shown; it is ignored so that it cannot replace the stored
    // microphone.
    micCombo.onChange = [this]
    {
        const auto text = micCombo.getText();
        if (text.isNotEmpty())
            appState.setInputDevice (text);
    };
    rescanButton.onClick = [this]
    { refreshDeviceLists(); };
    // Passes on an empty text too, which is why refreshDeviceLists() may change this box only
    // without a notification.
    monitorCombo.onChange = [this]
    { appState.setMonitorDevice (monitorCombo.getText()); };
    monitorToggle.onClick = [this]
    { appState.setMonitoring (monitorToggle.getToggleState()); };
    processedToggle.onClick = [this]
    { appState.setMonitorProcessed (processedToggle.getToggleState()); };
    volumeSlider.onValueChange = [this]
    { appState.setMonitorVolume ((float) (volumeSlider.getValue() / 100.0)); };
    testButton.onClick = [this]
    { startTest(); };
    // The mode is chosen before playback starts, so the first samples already come from the right
    // version: 0 plays A, 1 plays B.
    playAButton.onClick = [this]
    {
        auto& e = appState.getEngine();
        e.playbackMode = 0;
        e.startPlayback (false);
    };
    playBButton.onClick = [this]
    {
        auto& e = appState.getEngine();
        e.playbackMode = 1;
        e.startPlayback (false);
    };
    stopButton.onClick = [this]
    { appState.getEngine().playbackActive = false; };

    // The lists come first, then the bound controls take their values from the parameters.
    refreshDeviceLists();
    binding.refreshAll();
}

DevicesPage::~DevicesPage() = default;

// Fills both lists anew and restores the stored choices. Devices are chosen and stored by name, so
// the item ids only have to be unique and nonzero; gaps left by skipped empty names do no harm.
void DevicesPage::refreshDeviceLists()
{
    auto& engine = appState.getEngine();
    auto& settings = appState.getSettings();

    micCombo.clear (juce::dontSendNotification);
    const auto inputs = engine.getInputDeviceNames();
    for (int i = 0; i < inputs.size(); ++i)
        if (inputs[i].isNotEmpty())
            micCombo.addItem (inputs[i], i + 1);
    const auto input = settings.getValue ("inputDevice");
    if (! selectByText (micCombo, input) && input.isNotEmpty())
        micCombo.setText (input, juce::dontSendNotification); // the chosen microphone, while it is away

    // Cleared without a notification: an asynchronous one would reach the list's handler and
    // store whatever the list shows then, reopening the monitor and, while the headphones are
    // unplugged, erasing the stored choice. A rescan never changes "monitorDevice".
    monitorCombo.clear (juce::dontSendNotification);
    int id = 0;
    for (const auto& name : engine.getCableOutputNames())
    {
        // The virtual cable is left out, so monitoring cannot be pointed at it from this list.
        if (isCableName (name))
            continue;
        // Counted before the check for an empty name, unlike a cable, which uses up no id.
        ++id;
        if (name.isNotEmpty())
            monitorCombo.addItem (name, id);
    }
    const auto monitor = settings.getValue ("monitorDevice");
    if (! selectByText (monitorCombo, monitor) && monitor.isNotEmpty())
        monitorCombo.setText (monitor, juce::dontSendNotification); // kept while the device is away
}

// Follows changes made elsewhere without a new search; the lists are filled only at construction
// and by the rescan button. If the stored microphone is not in the list, the box stays as it is.
void DevicesPage::devicesChanged()
{
    monitorToggle.setToggleState (appState.getEngine().monitoring.load(), juce::dontSendNotification);
    selectByText (micCombo, appState.getSettings().getValue ("inputDevice"));
}

// Only starts the recording and returns; tick() shows the progress and collects the result.
// Without an open input it merely reports that and leaves the state untouched.
void DevicesPage::startTest()
{
    auto& engine = appState.getEngine();
    const auto status = engineStatus ? engineStatus() : EngineStatus {};
    if (! status.inputOpen)
    {
        testStatusLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
        testStatusLabel.setText ("Kein Mikrofon aktiv.", juce::dontSendNotification);
        return;
    }
    // Playback of an earlier test ends before the new recording begins, so the two do not overlap.
    engine.playbackActive = false;
    engine.startCapture (testSeconds);
    captureRunning = true;
    captureStartMs = juce::Time::getMillisecondCounterHiRes();
    // Stays disabled until the test ends, so a second click cannot restart a running capture.
    testButton.setEnabled (false);
    testStatusLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    testStatusLabel.setText (utf8 ("Aufnahme läuft ... 0 %"), juce::dontSendNotification);
}

// Common way out for every failed test. It leaves the A/B buttons as they were.
void DevicesPage::captureFailed (const juce::String& message)
{
    captureRunning = false;
    testButton.setEnabled (true);
    testStatusLabel.setColour (juce::Label::textColourId, Palette::danger);
    testStatusLabel.setText (message, juce::dontSendNotification);
}

// Turns a finished recording into an A/B pair and starts playing B. The state is reset first, so
// each early return leaves the page ready for another test.
void DevicesPage::finishCapture (const std::vector<float>& captured, double sampleRate)
{
    captureRunning = false;
    testButton.setEnabled (true);

    if (captured.empty())
        return captureFailed (utf8 ("Testaufnahme fehlgeschlagen: Es wurde nichts aufgenommen. Bitte das Mikrofon prüfen."));
    // Written as a negated comparison because NaN fails `> 0.0`, just like zero and negative
    // rates; infinity passes that test and needs the second one.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return captureFailed (utf8 ("Testaufnahme fehlgeschlagen: Die Abtastrate des Mikrofons ist unbekannt."));

    // Without a render function, B is simply a copy of the recording.
    auto processed = renderProcessed ? renderProcessed (captured, sampleRate) : captured;
    // A and B must be equally long to be comparable, so a shorter, longer or empty result ends the
    // test.
    if (processed.size() != captured.size())
        return captureFailed (utf8 ("Testaufnahme fehlgeschlagen: Es wurde nichts aufgenommen. Bitte das Mikrofon prüfen."));

    // A is brought to B's loudness, by at most 24 dB either way.
    const float difference = juce::jlimit (-24.0f, 24.0f, rmsLevelDb (processed) - rmsLevelDb (captured));
    auto& engine = appState.getEngine();
    // Only A is adjusted, B is heard exactly as rendered. With B at -18 dB and A at -30 dB the
    // difference is 12, and A is played at 10^(12/20), about 4 times its amplitude. The levels
    // have to be measured before `processed` is moved away below.
    engine.playbackGainA = std::pow (10.0f, difference / 20.0f);
    engine.playbackGainB = 1.0f;
    engine.loadPlayback (captured, std::move (processed), sampleRate);
    // Set after loading and before starting, so playback opens with the processed version, as the
    // status text says.
    engine.playbackMode = 1;
    engine.startPlayback (false);
    playAButton.setEnabled (true);
    playBButton.setEnabled (true);
    testStatusLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    testStatusLabel.setText (utf8 ("Fertig – B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen."), juce::dontSendNotification);
}

// Updates the meter and both status texts, then advances a running test. The same status decides
// about the device text and about aborting the capture.
void DevicesPage::tick()
{
    auto& engine = appState.getEngine();
    auto& chain = engine.chain;
    // The peak is read and reset in one step, so each tick shows the highest sample since the last
    // read.
    levelMeter.setLevels (levelDb (chain.rmsIn.load()), levelDb (chain.peakIn.exchange (0.0f)));

    const auto status = engineStatus ? engineStatus() : EngineStatus {};

    // The order sets the priority: an open device hides older errors, and a lost connection is
    // reported ahead of an error text, since it resolves itself once the device is back.
    juce::String info;
    if (status.inputOpen)
        info = utf8 ("Gerät: ") + status.inputName + "\nFormat: " + juce::String (juce::roundToInt (status.inputSampleRate)) + utf8 (" Hz · ")
               + juce::String (status.inputChannels) + (status.inputChannels == 1 ? utf8 (" Kanal (Mono)") : utf8 (" Kanäle"))
               + utf8 (" · Treiber ") + juce::String (status.inputBitDepth) + utf8 (" Bit · intern 32-Bit-Float · Puffer ")
               + juce::String (status.inputBufferSize) + " Samples";
    else if (status.inputLost)
        info = "Verbindung verloren. Sobald das " + utf8 ("Gerät wieder angeschlossen ist, wird automatisch neu verbunden.");
    else if (status.inputError.isNotEmpty())
        info = "Fehler: " + status.inputError;
    else
        info = utf8 ("Kein Gerät geöffnet.");
    deviceInfoLabel.setText (info, juce::dontSendNotification);

    const auto monitor = appState.getSettings().getValue ("monitorDevice");
    juce::String line;
    if (monitor.isEmpty())
        line = utf8 ("Wähle zuerst ein Ausgabegerät (Kopfhörer).");
    else if (status.monitorOpen)
        line = utf8 ("Latenz Mithören: ca. ") + formatUiNumber (status.monitorLatencyMs, 1)
               + utf8 (" ms (berechnet aus Treiberangaben + gemessener Pufferfüllung)");
    else
        line = utf8 ("Ausgabegerät ist nicht geöffnet.");
    // Added to whichever line was chosen above, and only while monitoring is really on; picking
    // loudspeakers alone does not warn.
    if (isLoudspeakerName (monitor) && engine.monitoring.load())
        line << "\n"
             << utf8 ("Achtung: Monitoring über Lautsprecher kann Rückkopplungen erzeugen. Kopfhörer verwenden!");
    // The colour depends on the word "Achtung" in the text built above; rewording the warning
    // without it would lose the warning colour.
    monitorStatusLabel.setColour (juce::Label::textColourId, line.contains ("Achtung") ? Palette::warning : Palette::textSecondary);
    monitorStatusLabel.setText (line, juce::dontSendNotification);

    monitorToggle.setToggleState (engine.monitoring.load(), juce::dontSendNotification);

    if (! captureRunning)
        return;

    // While the engine is still recording, this tick either aborts or shows the progress;
    // finishing is left to the first tick that finds the capture ended.
    if (engine.capturing.load())
    {
        // A microphone lost (or stalled) mid-capture would leave the test running for ever.
        const bool stalled = juce::Time::getMillisecondCounterHiRes() - captureStartMs > captureTimeoutMs;
        if (! status.inputOpen || stalled)
        {
            engine.takeCapture(); // ends the capture
            captureFailed (utf8 ("Testaufnahme abgebrochen: Das Mikrofon liefert keine Daten mehr. Bitte Verbindung prüfen und erneut versuchen."));
            return;
        }
        // The progress is a fraction, cut to whole percent: 0.428 is shown as 42.
        testStatusLabel.setText (utf8 ("Aufnahme läuft ... ") + juce::String ((int) (100.0f * engine.getCaptureProgress())) + " %",
                                 juce::dontSendNotification);
        return;
    }

    // Reached once per test, because finishCapture() clears `captureRunning`. The rate comes from
    // this tick's status; if it is not a usable number by now, the recording is rejected there.
    finishCapture (engine.takeCapture(), status.inputSampleRate);
}

// Stacks the three cards and returns the height needed. Each card starts 16 px below the bottom of
// the one before, so growth of the first moves the others.
int DevicesPage::layoutContent (int width)
{
    const int w = width - 40;
    // The microphone card grows when its two texts need more lines than at full width (a 600 px
    // page, German); the cards below move down with it.
    micSection.setBounds (20, 20, w, 330);
    {
        auto area = micSection.getContentBounds();
        // The meter and the gain knob are cut off the right edge first; the min() calls keep their
        // sizes within what a narrow card has left.
        levelMeter.setBounds (area.removeFromRight (std::min (60, area.getWidth())));
        gainKnob.setBounds (area.removeFromRight (std::min (110, area.getWidth())).withHeight (std::min (110, area.getHeight())));
        const int r = area.getWidth();
        const int infoHeight = std::max (54, textHeightFor (deviceInfoLabel, r));
        const int hintHeight = std::max (54, textHeightFor (gainHintLabel, r));
        // Two rows of 34 and 30 px, each followed by a 10 px gap, plus both texts: at the minimum
        // of 54 px each that makes 84 + 108 = 192.
        const int needed = 34 + 10 + 30 + 10 + infoHeight + hintHeight;
        if (needed > area.getHeight())
        {
            // Adds just the missing part: if 240 px are needed and 200 available, the card grows
            // from 330 to 370. `area` must grow too, since the rows below are cut from it.
            micSection.setSize (w, 330 + needed - area.getHeight());
            area.setHeight (needed);
        }
        auto row = takeRow (area, 0, 34);
        // Keeps space for the gap and the rescan button: r = 600 gives 420 + 10 + 160 = 590. From
        // 620 on, the fixed 440 fits as well.
        micCombo.setBounds (takeLeft (row, 0, r < 620 ? r - 180 : 440));
        rescanButton.setBounds (takeLeft (row, 10, 160));
        row = takeRow (area, 10, 30);
        // Follows the translated text, with room for the tick box and a margin, so the word is not
        // cut off in a longer language.
        const int muteWidth = 44 + (int) std::ceil (makeFont (14.0f, false).getStringWidthFloat (translateUi (muteToggle.getButtonText()))) + 8;
        // The channel box gives way to the mute toggle: with r = 360 and a toggle of 100 px it
        // shrinks from 280 to 244.
        channelCombo.setBounds (takeLeft (row, 0, std::min (280, r - 16 - muteWidth)));
        muteToggle.setBounds (takeLeft (row, 16, muteWidth));
        deviceInfoLabel.setBounds (takeRow (area, 10, infoHeight));
        gainHintLabel.setBounds (takeRow (area, 0, hintHeight));
    }
    monitorSection.setBounds (20, micSection.getBottom() + 16, w, 240);
    testSection.setBounds (20, monitorSection.getBottom() + 16, w, 170);

    {
        auto area = monitorSection.getContentBounds();
        const int c = area.getWidth();
        auto row = takeRow (area, 0, 34);
        monitorCombo.setBounds (takeLeft (row, 0, std::min (c, 440)));
        row = takeRow (area, 10, 28);
        monitorToggle.setBounds (takeLeft (row, 0, std::min (c, 200)));
        processedToggle.setBounds (takeLeft (row, 0, 280));
        row = takeRow (area, 8, 30);
        volumeSlider.setBounds (takeLeft (row, 0, 400));
        // Takes all the height that is left, as the loudspeaker warning adds further lines to this
        // label.
        monitorStatusLabel.setBounds (area);
    }
    {
        auto area = testSection.getContentBounds();
        auto row = takeRow (area, 0, 36);
        testButton.setBounds (takeLeft (row, 0, 180));
        playAButton.setBounds (takeLeft (row, 16, 130));
        playBButton.setBounds (takeLeft (row, 8, 130));
        stopButton.setBounds (takeLeft (row, 8, 90));
        testStatusLabel.setBounds (takeRow (area, 6, 30));
    }
    return testSection.getBottom() + 18;
}

} // namespace tvx::ui
