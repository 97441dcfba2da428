/*
 * Runs the page for noise suppression, hum filter and enhancer and keeps it in step with the
 * parameters. Most fields go through `binding`; the level buttons, engine box and harmonics knob
 * write through updateParams() themselves and are set back in refreshFromState(). That method also
 * asks describeNoise() for the text and colour that suit the level, engine and input rate. tick()
 * deals with live data only, the attenuation meter and the spectrum. layoutContent() places the
 * noise card's parts by hand and leaves the hum and enhancer cards to layoutSections().
 */
#include "ui/pages/EnhancePage.h"

#include "app/state/AppState.h"
#include "engine/audio/AudioEngine.h"
#include "ui/widgets/Palette.h"

#include "ui/pages/PageText.h"
#include <cmath>

namespace tvx::ui
{

// Works from its three arguments alone. Engine 1 at level 2 and 48000 Hz gives the balanced AI
// text without a warning. At 44100 Hz the difference is 3900, so the same choice gives the classic
// text with the hint in front and the warning set.
EnhancePage::NoiseInfo EnhancePage::describeNoise (int level, int engine, double inputSampleRate)
{
    // Only the value 1 selects the neural engine; any other number counts as classic, which is
    // also how refreshFromState() sets the box.
    const bool classic = engine != 1;
    // The neural suppressor is built for 48 kHz; any other rate falls back to the classic filter.
    const bool aiRunning = ! classic && std::abs (inputSampleRate - 48000.0) < 1.0;

    NoiseInfo info;
    // Off is tested first, so neither engine nor sample rate alters this text.
    if (level <= 0)
        info.text = de ("Aus: keine Rauschunterdrückung, keine zusätzliche Latenz.");
    else if (aiRunning)
    {
        if (level == 1)
            info.text = de ("KI · Leicht: entfernt Geräusche, lässt etwas Raumklang drin. Zusätzliche Latenz ca. 20 ms.");
        else if (level == 2)
            info.text = de ("KI · Ausgeglichen: entfernt Tastatur, Lüfter und Hintergrund; Pausen ohne Sprache werden "
                            "zusätzlich um 30 dB abgesenkt. Zusätzliche Latenz ca. 20 ms.");
        else
            info.text = de ("KI · Stark: maximale Unterdrückung – KI + klassischer Filter, Pausen komplett stumm. Kann sehr "
                            "leise Silben und Atmer dämpfen. Zusätzliche Latenz ca. 31 ms.");
    }
    else
    {
        // Levels 1 and 2 share one classic text; only the strongest level has its own.
        info.text = level >= 3 ? de ("Klassisch · Stark: bis -42 dB, kann die Stimme leicht \"wässrig\" klingen lassen.")
                               : de ("Klassisch: zusätzliche Latenz ca. 10,7 ms.");
        // Both sentences are translated before they are joined: the joined text is no key.
        if (! classic)
            info.text = translateUi (de ("Hinweis: Das Mikrofon läuft nicht mit 48 kHz – die KI ist nicht verfügbar, es wird der "
                                         "klassische Filter verwendet (Einstellungen > Abtastrate 48000 Hz). "))
                        + translateUi (info.text);
    }
    // Two independent reasons raise the warning: the strongest level, whose texts mention side
    // effects on the voice, and a chosen neural engine that cannot run at this rate.
    info.warning = level == 3 || (! classic && ! aiRunning);
    return info;
}

// A fixed text that the constructor sets once. Its sentence about 48 kHz states the same rule that
// describeNoise() tests, so a change to that rule touches both.
juce::String EnhancePage::featuresText()
{
    return de ("Verfügbar (lokal, Echtzeit, ohne Cloud):  KI-Rauschunterdrückung RNNoise (neuronales Netz von Xiph.Org) mit "
               "Sprach-Isolation, klassischer Wiener-Filter, Sprachaktivierung mit Klickfilter (Kompressor & Dynamik), "
               "Auto-Pegel, Brummfilter.\n"
               "Tipp für maximale Ruhe:  KI · Stark + Sprachaktivierung. Zwischen deinen Sätzen ist das Mikro dann komplett "
               "stumm; während du sprichst, entfernt die KI Tastatur und Hintergrund.\n"
               "Die KI arbeitet nur mit 48 kHz – bei anderen Abtastraten wird automatisch der klassische Filter verwendet.\n"
               "Geplant:  Raumhall-Reduktion und Echounterdrückung (WebRTC AEC3) – siehe docs/ROADMAP.md.");
}

EnhancePage::EnhancePage (tvx::AppState& state)
    : Page (state), noiseSection (de ("Rauschunterdrückung"), de ("Entfernt Lüfter, Rauschen und Umgebungsgeräusche – lokal und in Echtzeit, ohne Cloud."), false), humSection ("Brummfilter", "Entfernt elektrisches Brummen (50 Hz in Europa, 60 Hz in Nordamerika) samt Oberwellen.", true), enhancerSection ("Studio-Enhancer", de ("Präsenz, Wärme, Bass, Brillanz, Obertöne und sanfte Sättigung – sparsam eingesetzt am "
                                                                                                                                                                                                                                                                                                                                        "wirkungsvollsten."),
                                                                                                                                                                                                                                                                                                                 true)
    , statusSection ("Status der Sprachfunktionen", "", false)
{
    // Puts the meter at rest until the first tick() brings a reading.
    reductionMeter.setLevels (-90.0f, -90.0f);
    reductionMeter.reductionDb = 0.0f;
    spectrumView.mode = 1;
    // The view draws from the page's own `spectrum`, which tick() keeps up to date.
    spectrumView.analyser = &spectrum;

    for (auto* s : { &noiseSection, &humSection, &enhancerSection, &statusSection })
        content.addAndMakeVisible (s);
    content.addAndMakeVisible (spectrumView);

    // The position in this array is the stored noise level, 0 to 3, so the order must not change.
    const char* levelNames[] = { "Aus", "Leicht", "Ausgeglichen", "Stark" };
    for (int i = 0; i < 4; ++i)
    {
        auto* button = levelButtons.add (new juce::TextButton (levelNames[i]));
        // A click must not light the button by itself: it only writes the level, and
        // refreshFromState() then lights the one that matches the effective level.
        button->setClickingTogglesState (false);
        // `i` is captured by value, since the loop variable is gone by the time of a click.
        button->onClick = [this, i]
        { appState.updateParams ([i] (ChainParams& p)
                                 { p.noise.level = i; }); };
        noiseSection.addAndMakeVisible (button);
    }
    noiseSection.addAndMakeVisible (noiseInfoLabel);
    noiseSection.addAndMakeVisible (reductionMeter);
    engineBox.addItem (de ("KI (RNNoise) – beste Wirkung gegen Tastatur & Hintergrund"), 1);
    engineBox.addItem (de ("Klassisch (DSP) – geringere Latenz"), 2);
    engineBox.onChange = [this]
    {
        // JUCE reports id 0 when nothing is selected, and then nothing is written. Otherwise id 1
        // becomes engine 1 and id 2 becomes engine 0.
        const int id = engineBox.getSelectedId();
        if (id > 0)
            appState.updateParams ([id] (ChainParams& p)
                                   { p.noise.engine = id == 1 ? 1 : 0; });
    };
    noiseSection.addAndMakeVisible (engineBox);
    noiseInfoLabel.setFont (makeFont (13.0f, false));
    noiseInfoLabel.setJustificationType (juce::Justification::topLeft);

    mainsBox.addItem ("50 Hz (Europa)", 1);
    mainsBox.addItem ("60 Hz (Nordamerika)", 2);
    humSection.addItem (&mainsControl, 190);
    humSection.addItem (&harmonicsKnob, 84);
    binding.bindToggle (humSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.hum.enabled; });
    // The list knows only two frequencies, so reading splits at 55 Hz: a stored 57 shows as the 60
    // Hz entry, but stays 57 until the user picks one.
    binding.bindComboBox (
        mainsBox, [] (const ChainParams& p)
        { return p.hum.baseFreq >= 55.0f ? 1 : 0; },
        [] (ChainParams& p, int v)
        { p.hum.baseFreq = v == 1 ? 60.0f : 50.0f; });
    // Wired by hand because the value is stored as a whole number, whereas the slider bindings
    // work on float references. The cast drops any fraction.
    harmonicsKnob.slider.onValueChange = [this]
    {
        const int harmonics = (int) harmonicsKnob.slider.getValue();
        appState.updateParams ([harmonics] (ChainParams& p)
                               { p.hum.harmonics = harmonics; });
    };

    for (auto* k : { &presenceKnob, &warmthKnob, &bassKnob, &airKnob, &exciterKnob, &saturationKnob })
        enhancerSection.addItem (k, 84);
    saturationTypeBox.addItem (de ("Röhre (warm)"), 1);
    saturationTypeBox.addItem ("Band (weich)", 2);
    enhancerSection.addItem (&saturationTypeControl, 150);
    binding.bindToggle (enhancerSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.enhancer.enabled; });
    binding.bindSlider (presenceKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.presenceDb; });
    binding.bindSlider (warmthKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.warmthDb; });
    binding.bindSlider (bassKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.bassDb; });
    binding.bindSlider (airKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.airDb; });
    binding.bindSlider (exciterKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.exciter; });
    binding.bindSlider (saturationKnob.slider, [] (ChainParams& p) -> float&
                        { return p.enhancer.saturation; });
    // The list position is the stored type, 0 for "Röhre" and 1 for "Band".
    binding.bindComboBox (
        saturationTypeBox, [] (const ChainParams& p)
        { return p.enhancer.satType; },
        [] (ChainParams& p, int v)
        { p.enhancer.satType = v; });

    statusSection.addAndMakeVisible (featuresLabel);
    featuresLabel.setFont (makeFont (13.0f, false));
    featuresLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    featuresLabel.setJustificationType (juce::Justification::topLeft);
    featuresLabel.setText (featuresText(), juce::dontSendNotification);

    // refreshAll() covers the bound controls only; the second call fills in the level buttons,
    // engine box, info text and harmonics knob.
    binding.refreshAll();
    refreshFromState();
}

// All setters here use dontSendNotification. Without it, showing a value would fire the change
// handlers of the engine box and harmonics knob and write it back as if the user had edited it.
void EnhancePage::refreshFromState()
{
    const auto p = appState.effectiveParams();
    const int level = p.noise.level;
    for (int i = 0; i < levelButtons.size(); ++i)
        levelButtons[i]->setToggleState (level == i, juce::dontSendNotification);

    // The box shows the engine from getParams(), while the level buttons and the info text follow
    // the effective parameters.
    engineBox.setSelectedId (appState.getParams().noise.engine == 1 ? 1 : 2, juce::dontSendNotification);

    const auto info = describeNoise (level, p.noise.engine, appState.getEngine().status.inputSampleRate);
    noiseInfoLabel.setText (info.text, juce::dontSendNotification);
    noiseInfoLabel.setColour (juce::Label::textColourId, info.warning ? Palette::warning : Palette::textSecondary);

    harmonicsKnob.slider.setValue (appState.getParams().hum.harmonics, juce::dontSendNotification);
}

void EnhancePage::tick()
{
    const float r = appState.getEngine().chain.suppressorReductionDb.load (std::memory_order_relaxed);
    reductionMeter.setReduction (r); // deeper attenuation at once, back towards 0 by 35 % per tick
    // update() tells whether there is something new to draw, which saves a repaint on the other
    // ticks.
    if (spectrum.update (appState.getEngine()))
        spectrumView.repaint();
}

// Decides first whether the level buttons fit in one row, because the noise card's height depends
// on it, then fills that card from top to bottom and stacks the remaining cards below. It needs
// the buttons the constructor made, as the first one supplies the font.
int EnhancePage::layoutContent (int width)
{
    // Four equal level buttons, 140 px each where they fit, in two rows of two where even the
    // longest text ("Ausgeglichen") would not fit four in a row (a 600 px page); the card then
    // grows by the second row.
    const auto buttonFont = getLookAndFeel().getTextButtonFont (*levelButtons[0], 36);
    int least = 0;
    // Measures the translated caption, since that is what has to fit; the widest one, rounded up
    // and with 28 px added, sets the least width for all four.
    for (auto* button : levelButtons)
        least = juce::jmax (least, (int) std::ceil (buttonFont.getStringWidthFloat (translateUi (button->getButtonText()))) + 16 + 12);
    // Must give the same width as `w` further down, or the row decision would not match the real
    // space. On a 600 px page with a 72 px meter it is 600 - 40 - 32 - 72 = 456, so four buttons
    // with three gaps fit while none needs more than 108 px.
    const int buttonsWidth = juce::jmax (0, width - 40 - 32 - juce::jmin (reductionMeterWidth, juce::jmax (0, width - 72)));
    const bool oneRow = 4 * least + 3 * 8 <= buttonsWidth;
    noiseSection.setBounds (20, 20, juce::jmax (0, width - 40), oneRow ? 260 : 260 + 44);
    const int sectionW = noiseSection.getWidth();
    // A card with a description needs more room above its content.
    const int top = noiseSection.description.isNotEmpty() ? 78 : 40;
    const int areaX = 16;
    const int areaW = juce::jmax (0, sectionW - 32);
    const int areaH = juce::jmax (0, noiseSection.getHeight() - top - 12);

    // 72 px rather than 44: the caption ("Absenkung", "Reduction") and the value text fit.
    const int meterW = juce::jmin (reductionMeterWidth, areaW);
    reductionMeter.setBounds (areaX + areaW - meterW, top, meterW, areaH);
    const int w = juce::jmax (0, areaW - meterW);

    int y = top;
    int rest = areaH;
    // Hands out vertical space from the top and never more than is left. In a card that is too
    // low, later parts shrink to zero height instead of running over the edge, so the order of
    // calls is the order on the page.
    auto take = [&] (int amount)
    {
        const int taken = juce::jlimit (0, juce::jmax (0, rest), amount);
        const int at = y;
        y += taken;
        rest -= taken;
        return std::pair<int, int> { at, taken };
    };
    const auto [engineY, engineH] = take (30);
    engineBox.setBounds (areaX, engineY, juce::jmax (0, juce::jmin (w - 20, 520)), engineH);
    take (8);
    const auto [buttonsY, buttonsH] = take (36);
    const int perRow = oneRow ? 4 : 2;
    // At 456 px, four in a row get (456 - 24) / 4 = 108 px each; two in a row would get 224 and
    // are held at 140.
    const int each = juce::jlimit (0, 140, (w - (perRow - 1) * 8) / perRow);
    for (int i = 0; i < levelButtons.size(); ++i)
    {
        // Runs once, when the third button opens a second row, and reserves that row and its gap.
        // With four per row the index never gets there.
        if (i == perRow)
            take (8 + 36);
        const int x = areaX + (i % perRow) * (each + 8);
        // The fourth button in two rows has i = 3: column 1, row 1, so it sits 44 px below the
        // first row.
        levelButtons[i]->setBounds (x, buttonsY + (i / perRow) * 44, each, buttonsH);
    }
    take (8);
    // The text takes what is left. With a description above, that is 88 px in both arrangements:
    // 170 - 82 with one row, 214 - 126 with two.
    noiseInfoLabel.setBounds (areaX, y, juce::jmax (0, w - 20), juce::jmax (0, rest));

    // The returned position serves directly as the top of the status card, with no gap added here.
    const int sectionsBottom = layoutSections ({ &humSection, &enhancerSection }, width, noiseSection.getBottom() + 16);
    statusSection.setBounds (20, sectionsBottom, juce::jmax (0, width - 40), 180);
    featuresLabel.setBounds (16, 40, juce::jmax (0, statusSection.getWidth() - 32), 128);
    spectrumView.setBounds (20, statusSection.getBottom() + 16, juce::jmax (0, width - 40), 220);
    // The result is the height of the whole content, including a 20 px margin below the spectrum.
    return spectrumView.getBottom() + 20;
}

} // namespace tvx::ui
