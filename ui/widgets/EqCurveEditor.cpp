/*
 * Shows the equaliser's response with a handle for each band and turns mouse input into parameter
 * changes. Handles, hit test and curve share the same coordinate mappings, so a handle is grabbed
 * where it is drawn. The band values live in the application state and are read again for each
 * use; the editor itself remembers the selected band and whether a drag is running. Pressing on a
 * handle selects the band that later drags and wheel turns change. The edit callback runs after a
 * finished drag, a wheel turn, a double-click or a menu choice, not during a drag.
 */
#include "ui/widgets/EqCurveEditor.h"

#include "app/Translation.h"
#include "app/state/AppState.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SpectrumViews.h"

#include <cmath>

namespace tvx::ui
{
namespace
{
// The mappings use these offsets directly, so they must stay the origin of the rectangle that
// getPlotArea returns.
constexpr float plotLeft = 36.0f;
constexpr float plotTop = 12.0f;
// Limits both the axis and dragged gains. The 36 in gainToY and yToGain is twice this value and
// has to change with it.
constexpr float maxGainDb = 18.0f;

// For the other types the handle rests on the 0 dB line and a vertical drag leaves the stored gain
// alone.
bool hasGain (int type)
{
    return type >= 0 && type <= 2; // bell and the two shelves
}
} // namespace

// Both arguments are kept as references, so the state and the analyser must outlive the editor.
EqCurveEditor::EqCurveEditor (tvx::AppState& state, SpectrumAnalyser& spectrumAnalyser)
    : appState (state), analyser (spectrumAnalyser)
{
}

// Drops these two callbacks before the base class is torn down, so nothing in that phase can reach
// the owner through them.
EqCurveEditor::~EqCurveEditor()
{
    onEdited = nullptr;
    onBandSelected = nullptr;
}

//==============================================================================
juce::Rectangle<float> EqCurveEditor::getPlotArea() const
{
    const float width = juce::jmax ((float) getWidth() - 72.0f, 0.0f);
    const float height = juce::jmax (juce::jmax ((float) getHeight() - 24.0f, 0.0f) - 14.0f, 0.0f);
    return { plotLeft, plotTop, width, height };
}

float EqCurveEditor::frequencyToX (float frequency) const
{
    const auto plot = getPlotArea();
    // Logarithmic axis over three decades: 200 Hz lies at one third of the width, 2000 Hz at two
    // thirds. The limit also keeps zero and negative values out of the logarithm.
    return plotLeft + plot.getWidth() * std::log (juce::jlimit (20.0f, 20000.0f, frequency) / 20.0f) / std::log (1000.0f);
}

float EqCurveEditor::xToFrequency (float x) const
{
    const auto plot = getPlotArea();
    if (plot.getWidth() <= 0.0f)
        return 20.0f;
    // Inverse of frequencyToX: the middle of the plot gives about 632 Hz. Positions outside the
    // plot give the nearest end of the range.
    return 20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 1.0f, (x - plotLeft) / plot.getWidth()));
}

float EqCurveEditor::gainToY (float gainDb) const
{
    const auto plot = getPlotArea();
    // Gains beyond the range are pinned to the plot's edge; +9 dB lies at three quarters of the
    // height, counted from the bottom.
    return plot.getBottom() - plot.getHeight() * (juce::jlimit (-maxGainDb, maxGainDb, gainDb) + maxGainDb) / 36.0f;
}

float EqCurveEditor::yToGain (float y) const
{
    const auto plot = getPlotArea();
    if (plot.getHeight() <= 0.0f)
        return 0.0f;
    // Both differences are negative inside the plot, so their quotient rises from bottom to top.
    // With the bottom at 192 and a height of 180, y = 57 gives 27 - 18 = 9 dB.
    return (y - plot.getBottom()) * 36.0f / (plotTop - plot.getBottom()) - maxGainDb;
}

juce::Point<float> EqCurveEditor::handlePosition (const EqBand& band) const
{
    return { frequencyToX (band.freq), gainToY (hasGain (band.type) ? band.gainDb : 0.0f) };
}

int EqCurveEditor::bandAt (juce::Point<float> position) const
{
    const auto& bands = appState.getParams().eq.bands;
    int best = -1;
    // Starting at the grab radius makes one comparison serve as both range limit and search for
    // the nearest. Disabled bands are tested too, so they can be grabbed and switched on again.
    float bestDistance = 14.0f;
    for (int i = 0; i < EqParams::numBands; ++i)
    {
        const float distance = handlePosition (bands[(size_t) i]).getDistanceFrom (position);
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

//==============================================================================
void EqCurveEditor::edited()
{
    if (onEdited)
        onEdited();
}

void EqCurveEditor::mouseDown (const juce::MouseEvent& event)
{
    const int band = bandAt (event.position);
    // A press on empty plot starts no drag but keeps the earlier selection, so the wheel still
    // acts on that band.
    dragging = band >= 0;
    if (band >= 0)
    {
        selectedBand = band;
        if (onBandSelected)
            onBandSelected (band);
        if (event.mods.isRightButtonDown())
        {
            // Without this, moving the mouse after a right-click would drag the band, and the
            // release would report an edit.
            dragging = false;
            if (openBandMenu)
                openBandMenu (band);
            else
                showBandMenu (band);
        }
    }
    repaint();
}

void EqCurveEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (! dragging)
        return;
    const auto plot = getPlotArea();
    if (plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return; // nothing to map the mouse onto: no NaN into a band

    const float frequency = xToFrequency (event.position.x);
    const float gain = yToGain (event.position.y);
    const int band = selectedBand;
    // The lambda captures locals by reference, so it is valid only while this call runs.
    appState.updateParams (
        [&] (ChainParams& params)
        {
            auto& b = params.eq.bands[(size_t) band];
            // Dragging a disabled band switches it on.
            b.enabled = true;
            b.freq = (float) std::round (frequency);
            // Stored in steps of 0.1 dB: 3.14 becomes 31.4, then 31, then 3.1. The limit is needed
            // here because yToGain does not apply one.
            if (hasGain (b.type))
                b.gainDb = (float) std::round (juce::jlimit (-maxGainDb, maxGainDb, gain) * 10.0f) / 10.0f;
        });
    repaint();
}

void EqCurveEditor::mouseUp (const juce::MouseEvent&)
{
    // Reports once per drag instead of on each move; a press and release on a handle without
    // movement counts as well.
    if (dragging)
        edited();
    dragging = false;
}

void EqCurveEditor::mouseDoubleClick (const juce::MouseEvent& event)
{
    const int band = bandAt (event.position);
    if (band < 0)
        return;
    appState.updateParams ([band] (ChainParams& params)
                           { params.eq.bands[(size_t) band].enabled = ! params.eq.bands[(size_t) band].enabled; });
    edited();
    repaint();
}

// Acts on the selected band wherever the pointer is, not on the handle beneath it.
void EqCurveEditor::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Taken here, not passed on: the page must not scroll while the Q is turned.
    const int band = selectedBand;
    const float delta = wheel.deltaY;
    appState.updateParams (
        [&] (ChainParams& params)
        {
            auto& q = params.eq.bands[(size_t) band].q;
            // Scales the Q by a factor, so a turn feels alike at low and high values: a delta of
            // 0.5 takes 1.0 to 1.3. A large negative delta could make the factor negative; the
            // limit then yields 0.1.
            q = juce::jlimit (0.1f, 18.0f, q * (1.0f + 0.6f * delta));
        });
    edited();
    repaint();
}

void EqCurveEditor::applyMenuChoice (int band, int id)
{
    if (id <= 0 || band < 0 || band >= EqParams::numBands)
        return; // dismissed, also when the editor went away while the menu was open
    appState.updateParams (
        [&] (ChainParams& params)
        {
            auto& b = params.eq.bands[(size_t) band];
            if (id >= 1 && id <= 7)
            {
                // Ids are one above the type because 0 means dismissed: id 3 stores type 2, the
                // high shelf. Choosing a type also switches the band on.
                b.type = id - 1;
                b.enabled = true;
            }
            else if (id == 100)
                b.enabled = ! b.enabled;
            else if (id == 101)
                b.gainDb = 0.0f;
        });
    edited();
    repaint();
}

void EqCurveEditor::showBandMenu (int band)
{
    const auto& b = appState.getParams().eq.bands[(size_t) band];
    juce::PopupMenu menu;
    // The position in this list is the stored type number, so the order must not change; the first
    // three entries are the types hasGain accepts.
    const char* types[] = { "Glocke (Bell)", "Low-Shelf", "High-Shelf", "Hochpass", "Tiefpass", "Bandpass", "Kerbfilter (Notch)" };
    for (int i = 0; i < 7; ++i)
        menu.addItem (i + 1, types[i], true, b.type == i);
    menu.addSeparator();
    menu.addItem (100, b.enabled ? "Band ausschalten" : "Band einschalten");
    menu.addItem (101, juce::String::fromUTF8 ("Band auf 0 dB zurücksetzen"));

    // Returns before the user has chosen, so the handler gets the band's index and not the
    // reference read above.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                        makeBandMenuHandler (this, band));
}

std::function<void (int)> EqCurveEditor::makeBandMenuHandler (juce::Component::SafePointer<EqCurveEditor> editor, int band)
{
    // JUCE answers 0 when the menu is dismissed and also when its target component dies first;
    // the SafePointer keeps a late answer away from a deleted editor.
    return [editor, band] (int id)
    {
        if (id == 0 || editor == nullptr)
            return;
        editor->applyMenuChoice (band, id);
    };
}

//==============================================================================
juce::Path EqCurveEditor::createResponsePath() const
{
    juce::Path path;
    const auto plot = getPlotArea();
    if (plot.getWidth() <= 0.0f)
        return path; // no columns to evaluate: an empty curve, never one of NaNs
    const auto& eq = appState.getParams().eq;
    const int columns = (int) plot.getWidth();
    // Two-pixel steps halve the evaluations; at an odd width such as 301 the last point is at
    // column 300.
    for (int c = 0; c <= columns; c += 2)
    {
        const double f = 20.0 * std::pow (1000.0, juce::jlimit (0.0, 1.0, (double) c / plot.getWidth()));
        // The fixed second argument makes the curve depend on the parameters and the plot size
        // alone. Values beyond the gain axis run along its edge.
        const float y = gainToY ((float) eq.magnitudeDb (f, 48000.0));
        if (c == 0)
            path.startNewSubPath (plotLeft + (float) c, y);
        else
            path.lineTo (plotLeft + (float) c, y);
    }
    return path;
}

void EqCurveEditor::paint (juce::Graphics& g)
{
    g.setColour (Palette::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto plot = getPlotArea();
    SpectrumView::drawGrid (g, plot, -maxGainDb, maxGainDb, 6.0f);

    // The spectrum has its own scale of -90 to 0 dB, so its height cannot be read off the gain
    // grid. Drawn before the curve and handles, it stays behind them.
    if (showSpectrum)
        SpectrumView::drawSpectrum (g, analyser.spectrumProcessed, analyser.sampleRate / SpectrumAnalyser::fftSize, plot, -90.0f,
                                    0.0f, Palette::accent2.withAlpha ((juce::uint8) 89), true);

    const auto& params = appState.getParams();
    g.setColour (params.eq.enabled ? Palette::accent : Palette::textMuted);
    g.strokePath (createResponsePath(), juce::PathStrokeType (2.2f));

    const auto font = makeFont (10.0f, true);
    // Later bands are painted over earlier ones where handles overlap, while a click goes to the
    // nearest centre.
    for (int i = 0; i < EqParams::numBands; ++i)
    {
        const auto& band = params.eq.bands[(size_t) i];
        const bool selected = i == selectedBand;
        const float radius = selected ? 10.0f : 8.0f;
        const auto circle = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (handlePosition (band));
        if (band.enabled)
        {
            const auto fill = selected ? Palette::accent : Palette::accent2;
            g.setColour (fill.withAlpha ((juce::uint8) 217));
            g.fillEllipse (circle);
            g.setColour (selected ? markColour() : fill); // a white ring vanishes on the light background
            g.drawEllipse (circle, selected ? 2.0f : 1.2f);
            // This colour is for the band number drawn after the branch; each branch leaves one
            // that suits its fill.
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (Palette::card);
            g.fillEllipse (circle);
            g.setColour (selected ? markColour() : Palette::textMuted);
            g.drawEllipse (circle, selected ? 2.0f : 1.2f);
            g.setColour (Palette::textSecondary);
        }
        g.setFont (font);
        g.drawText (juce::String (i + 1), circle, juce::Justification::centred, false);
    }
}

} // namespace tvx::ui
