/*
 * Connects one set of band controls to ten equaliser bands and keeps a linear undo history of the
 * equaliser section. The control bindings go through accessors that look up selectedBand when
 * called, so selectBand just changes the index and refreshes. Finished gestures from the knobs,
 * the type list and the curve end in pushUndoState, while undo and redo move undoIndex and write
 * the stored section back to the app state. The high-pass settings lie outside that section and
 * therefore outside the history.
 */
#include "ui/pages/EqPage.h"

#include "app/state/AppState.h"
#include "engine/audio/AudioEngine.h"
#include "ui/pages/PageText.h"

namespace tvx::ui
{

// The position in this list is the type value stored in a band, so the order must not change:
// refreshFromState relies on 0, 1 and 2 being the types with a gain.
juce::StringArray EqPage::filterTypeNames()
{
    return { "Glocke (Bell)", "Low-Shelf", "High-Shelf", "Hochpass", "Tiefpass", "Bandpass", "Kerbfilter (Notch)" };
}

EqPage::EqPage (tvx::AppState& state)
    : Page (state), eqSection ("Parametrischer Equalizer", de ("Punkte ziehen: Frequenz/Gain · Mausrad: Bandbreite (Q) · Doppelklick: Band an/aus · Rechtsklick: Filtertyp"), true), bandSection ("Band 1", "", false), highPassSection ("Hochpass", de ("Entfernt Trittschall, Rumpeln und Pop-Bässe unterhalb der Stimme."), true), editor (state, spectrum)
{
    content.addAndMakeVisible (eqSection);
    content.addAndMakeVisible (bandSection);
    content.addAndMakeVisible (highPassSection);

    eqSection.addAndMakeVisible (editor);
    eqSection.addAndMakeVisible (spectrumToggle);
    eqSection.addAndMakeVisible (undoButton);
    eqSection.addAndMakeVisible (redoButton);
    eqSection.addAndMakeVisible (resetButton);

    binding.bindToggle (eqSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.eq.enabled; });

    const auto names = filterTypeNames();
    for (int i = 0; i < names.size(); ++i)
        typeBox.addItem (names[i], i + 1);

    bandSection.addItem (&bandEnabledControl, 90);
    bandSection.addItem (&typeControl, 190);
    bandSection.addItem (&freqKnob, 96);
    bandSection.addItem (&gainKnob, 96);
    bandSection.addItem (&qKnob, 96);

    // The accessors here capture the page rather than a fixed band and read selectedBand when
    // called, so these five controls follow a new selection without being bound again.
    binding.bindToggle (bandEnabled, [this] (ChainParams& p) -> bool&
                        { return band (p).enabled; });
    binding.bindComboBox (
        typeBox, [this] (const ChainParams& p)
        { return p.eq.bands[(size_t) juce::jlimit (0, 9, selectedBand)].type; },
        [this] (ChainParams& p, int type)
        {
            band (p).type = type;
            band (p).enabled = true; // choosing a filter for a switched-off band means using it
        });
    binding.bindSlider (freqKnob.slider, [this] (ChainParams& p) -> float&
                        { return band (p).freq; });
    binding.bindSlider (gainKnob.slider, [this] (ChainParams& p) -> float&
                        { return band (p).gainDb; });
    binding.bindSlider (qKnob.slider, [this] (ChainParams& p) -> float&
                        { return band (p).q; });

    // A choice in the list is one gesture: one history entry after the binding wrote it.
    auto boundTypeChange = typeBox.onChange;
    // The handler that bindComboBox installed has been copied and is called first. A plain
    // assignment would drop its write to the parameters, and pushing before it would record the
    // old type.
    typeBox.onChange = [this, boundTypeChange]
    {
        if (boundTypeChange)
            boundTypeChange();
        pushUndoState();
    };
    // A drag writes many values; recording on release makes it a single history entry.
    for (auto* knob : { &freqKnob, &gainKnob, &qKnob })
        knob->slider.onDragEnd = [this]
        { pushUndoState(); };

    highPassSection.addItem (&highPassFreqKnob, 96);
    slopeBox.addItem ("12 dB/Oktave", 1);
    slopeBox.addItem ("24 dB/Oktave", 2);
    highPassSection.addItem (&slopeControl, 170);
    binding.bindToggle (highPassSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.highPass.enabled; });
    binding.bindSlider (highPassFreqKnob.slider, [] (ChainParams& p) -> float&
                        { return p.highPass.freq; });
    // The box counts from 0 and the parameter from 1: "24 dB/Oktave" has id 2, index 1 and slope
    // 2.
    binding.bindComboBox (
        slopeBox, [] (const ChainParams& p)
        { return p.highPass.slope - 1; },
        [] (ChainParams& p, int index)
        { p.highPass.slope = index + 1; });

    spectrumToggle.setClickingTogglesState (true);
    spectrumToggle.setToggleState (true, juce::dontSendNotification);
    spectrumToggle.onClick = [this]
    {
        editor.showSpectrum = spectrumToggle.getToggleState();
        editor.repaint();
    };
    undoButton.onClick = [this]
    { undo(); };
    redoButton.onClick = [this]
    { redo(); };
    resetButton.onClick = [this]
    { resetEq(); };

    editor.showSpectrum = true;
    editor.onBandSelected = [this] (int b)
    { selectBand (b); };
    editor.onEdited = [this]
    { pushUndoState(); };

    // The starting state becomes entry 0. Without it the first edit would have nothing to return
    // to, since undo stops at index 0.
    pushUndoState();
    selectedBand = 0;
    editor.selectedBand = 0;
    binding.refreshAll();
    refreshFromState();
    editor.repaint();
}

EqPage::~EqPage()
{
    editor.onBandSelected = nullptr;
    editor.onEdited = nullptr;
}

void EqPage::tick()
{
    if (! editor.showSpectrum)
        return;
    spectrum.update (appState.getEngine());
    editor.repaint();
}

void EqPage::refreshFromState()
{
    const auto type = appState.getParams().eq.bands[(size_t) juce::jlimit (0, 9, selectedBand)].type;
    gainKnob.setEnabled (type == 0 || type == 1 || type == 2); // only bell and shelves have a gain
    bandSection.setName ("Band");
    undoButton.setEnabled (undoIndex > 0);
    redoButton.setEnabled (undoIndex + 1 < (int) undoHistory.size());
    editor.repaint();
}

void EqPage::selectBand (int newBand)
{
    selectedBand = juce::jlimit (0, 9, newBand);
    editor.selectedBand = selectedBand;
    binding.refreshAll();
    refreshFromState();
    editor.repaint();
}

void EqPage::pushUndoState()
{
    const auto current = appState.getParams().eq;
    // An unchanged section, such as after a gesture that ended where it began, adds no entry and
    // also leaves the redo entries in place.
    if (undoIndex >= 0 && undoIndex < (int) undoHistory.size() && current == undoHistory[(size_t) undoIndex])
        return;

    // A new edit after an undo drops the entries ahead of the position. From index -1 the resize
    // gives an empty list, ready for the first entry.
    undoHistory.resize ((size_t) (undoIndex + 1));
    undoHistory.push_back (current);
    // The oldest entry goes once the limit is passed: a push onto 100 entries leaves 100 again and
    // index 99, which is why the index is taken from the size afterwards.
    if ((int) undoHistory.size() > maxUndoEntries)
        undoHistory.erase (undoHistory.begin());
    undoIndex = (int) undoHistory.size() - 1;
    refreshFromState();
}

void EqPage::undo()
{
    if (undoIndex <= 0)
        return;
    --undoIndex;
    const auto section = undoHistory[(size_t) undoIndex];
    appState.updateParams ([&] (ChainParams& p)
                           { p.eq = section; });
}

void EqPage::redo()
{
    if (undoIndex + 1 >= (int) undoHistory.size())
        return;
    ++undoIndex;
    const auto section = undoHistory[(size_t) undoIndex];
    appState.updateParams ([&] (ChainParams& p)
                           { p.eq = section; });
}

void EqPage::resetEq()
{
    const auto factory = ChainParams::defaults().eq;
    appState.updateParams ([&] (ChainParams& p)
                           { p.eq = factory; });
    pushUndoState();
}

int EqPage::layoutContent (int w)
{
    // 528 rather than 508: title, description, editor and a full 32 px button row plus 14 px
    // below it, so the buttons do not sit on the card's edge.
    // On a narrow page (600 px) the switch and the three buttons do not fit one row: the
    // buttons take a second row and the card grows by it.
    const int areaX = 16;
    const int areaW = juce::jmax (0, w - 40 - 32);
    const auto fit = [this] (juce::TextButton& button, int least)
    {
        // Measured on the translated caption, because that is what the button shows and its length
        // differs between languages. The 24 px are room around the text.
        const auto font = getLookAndFeel().getTextButtonFont (button, 32);
        return juce::jmax (least, (int) std::ceil (font.getStringWidthFloat (translateUi (button.getButtonText()))) + 24);
    };
    const int undoW = fit (undoButton, 130), redoW = fit (redoButton, 150), resetW = fit (resetButton, 160);
    // With the minimum button widths one row needs 190 + 130 + 8 + 150 + 8 + 160 = 646 px, so it
    // fits from a page width of 718.
    const bool oneRow = 190 + undoW + 8 + redoW + 8 + resetW <= areaW;
    eqSection.setBounds (20, 20, w - 40, eqCardHeight + (oneRow ? 0 : 40));

    int y = 40 + (eqSection.description.isNotEmpty() ? 38 : 0) + 12;
    editor.setBounds (areaX, y, areaW, 380);
    y += 380 + 12;
    const auto place = [&] (juce::Component& c, int& x, int width, int rowY)
    {
        const int wdt = juce::jlimit (0, juce::jmax (0, areaX + areaW - x), width);
        c.setBounds (x, rowY, wdt, 32);
        x += wdt;
    };
    int x = areaX;
    place (spectrumToggle, x, 190, y);
    if (! oneRow)
    {
        // The switch stays on the first row; the buttons start again at the left edge, 40 px
        // lower, which is the amount the card has grown by.
        x = areaX;
        y += 40;
    }
    place (undoButton, x, undoW, y);
    x += 8;
    place (redoButton, x, redoW, y);
    x += 8;
    place (resetButton, x, resetW, y);

    return layoutSections ({ &bandSection, &highPassSection }, w, eqSection.getBottom() + 16);
}

} // namespace tvx::ui
