/*
 * Ties the gate, de-esser, compressor, leveller and limiter controls to their fields in
 * ChainParams and shows what the running chain does to the signal. The constructor fills five
 * cards, registers the bindings and ends with one refresh, so edits travel from control to
 * parameter and stored values travel back. Live data takes another path: tick() reads the values
 * the chain publishes as atomics and hands them to the meters and the compressor curve. Two static
 * helpers hold the conversions that need more than access to a single field.
 */
#include "ui/pages/DynamicsPage.h"

#include "app/state/AppState.h"
#include "engine/audio/AudioEngine.h"

#include "ui/pages/PageText.h"
#include <cmath>

namespace tvx::ui
{

// Writes mode and range together, since each mode has its own depth. The soft range is not
// remembered across a visit to hard mode: 12 dB becomes 90, and going back gives min (90, 18) = 18
// rather than 12. A soft range of 10 stays 10 when soft is chosen again.
void DynamicsPage::setGateModeIndex (ChainParams& p, int index)
{
    // Any index other than 0, even a negative one, takes the soft branch.
    if (index == 0)
    {
        p.gate.mode = 1;
        p.gate.rangeDb = 90.0f; // the hard gate mutes completely
    }
    else
    {
        p.gate.mode = 0;
        p.gate.rangeDb = std::min (p.gate.rangeDb, 18.0f); // a soft expander only lowers pauses
    }
}

// Takes RMS amplitudes, not decibels. With rmsIn = 0.1 and 6 dB of input gain, the square is 0.01,
// its level -20 dB, and the result -20 + 6 + 3 = -11 dB.
float DynamicsPage::curveInputDb (float rmsIn, float rmsOut, float inputGainDb)
{
    // The comparison with zero runs first, so the logarithm gets positive values only; written as
    // a negation it catches NaN too. The -90 dB limit lies at an rmsOut of about 0.0000316, and at
    // or below it the dot stays away however loud the input is.
    if (! (rmsOut > 0.0f) || 20.0f * std::log10 (rmsOut) <= -90.0f)
        return -90.0f;
    // The floor of 1e-9 on the squared level equals -90 dB and keeps log10 away from zero. It
    // applies before the gain is added, so a silent input at 0 dB gain yields -87, not -90.
    return 10.0f * std::log10 (std::max (rmsIn * rmsIn, 1.0e-9f)) + inputGainDb + 3.0f;
}

// The order of steps matters: combo boxes get their entries before they are bound, and the refresh
// comes last, when all bindings exist.
DynamicsPage::DynamicsPage (tvx::AppState& state)
    : Page (state), gateSection ("Mikrofon-Aktivierung / Noise Gate", de ("Sprachaktivierung: unter der Schwelle ist das Mikro komplett stumm, kurze Klicks öffnen es nicht. "
                                                                          "Sanft: Pausen werden nur abgesenkt."),
                                 true)
    , deEsserSection ("De-Esser", "Reduziert scharfe S-, Sch- und Zischlaute nur dann, wenn sie zu laut werden.", true)
    , compSection ("Kompressor", de ("Gleicht Lautstärkeschwankungen aus und macht die Stimme dichter und präsenter."), true)
    , levelerSection ("Auto-Pegel (Vocal Leveler)", de ("Regelt die Sprachlautstärke langsam nach – nur während du sprichst, ohne Pumpen."), true)
    , limiterSection ("Limiter / Clipping-Schutz", de ("Lookahead-Limiter: verhindert Übersteuerung, bevor sie entsteht. Sollte immer aktiv sein."), true)
{
    for (auto* s : { &gateSection, &deEsserSection, &compSection, &levelerSection, &limiterSection })
        content.addAndMakeVisible (s);

    // Gate
    gateModeBox.addItem ("Sprachaktivierung (hart)", 1);
    gateModeBox.addItem ("Sanfter Expander", 2);
    gateSection.addItem (&gateModeControl, 210);
    for (auto* k : { &gateThreshold, &gateRange, &gateHold, &gateRelease, &gateMinOpen, &gateLookahead, &gateAttack,
                     &gateRatio, &gateHysteresis })
        gateSection.addItem (k, 84);
    // Naming the meter as side component and adding it as a child are two separate steps. JUCE
    // draws a component only inside a visible parent, so the meter needs both.
    gateSection.sideComponent = &gateMeter;
    gateSection.sideWidth = 40;
    gateSection.addAndMakeVisible (gateMeter);
    gateThreshold.slider.setTooltip (de ("Aktivierungsschwelle: erst darüber geht das Mikro auf"));
    gateMinOpen.slider.setTooltip (
        de ("So lange muss der Pegel über der Schwelle liegen – kurze Tastatur-/Mausklicks werden ignoriert"));
    gateLookahead.slider.setTooltip (
        de ("Verzögert das Signal minimal, damit Wortanfänge trotz Klickfilter nicht abgeschnitten werden"));
    gateHold.slider.setTooltip ("So lange bleibt das Mikro nach dem letzten Wort offen");

    // Each accessor returns a reference to one field, so the same lambda serves for reading and
    // for writing. It captures nothing and works on whichever ChainParams it is given.
    binding.bindToggle (gateSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.gate.enabled; });
    // The two functions deal in list positions 0 and 1, while the entries carry ids 1 and 2,
    // because JUCE keeps id 0 for "nothing selected". A choice here can also change rangeDb, the
    // field behind the "Tiefe" knob.
    binding.bindComboBox (gateModeBox, gateModeIndex, setGateModeIndex);
    binding.bindSlider (gateThreshold.slider, [] (ChainParams& p) -> float&
                        { return p.gate.thresholdDb; });
    binding.bindSlider (gateRatio.slider, [] (ChainParams& p) -> float&
                        { return p.gate.ratio; });
    binding.bindSlider (gateRange.slider, [] (ChainParams& p) -> float&
                        { return p.gate.rangeDb; });
    binding.bindSlider (gateAttack.slider, [] (ChainParams& p) -> float&
                        { return p.gate.attackMs; });
    binding.bindSlider (gateHold.slider, [] (ChainParams& p) -> float&
                        { return p.gate.holdMs; });
    binding.bindSlider (gateRelease.slider, [] (ChainParams& p) -> float&
                        { return p.gate.releaseMs; });
    binding.bindSlider (gateHysteresis.slider, [] (ChainParams& p) -> float&
                        { return p.gate.hysteresisDb; });
    binding.bindSlider (gateMinOpen.slider, [] (ChainParams& p) -> float&
                        { return p.gate.minOpenMs; });
    binding.bindSlider (gateLookahead.slider, [] (ChainParams& p) -> float&
                        { return p.gate.lookaheadMs; });

    // De-esser
    deEsserModeBox.addItem ("Frequenzselektiv", 1);
    deEsserModeBox.addItem ("Breitband", 2);
    deEsserSection.addItem (&deEsserModeControl, 170);
    for (auto* k : { &deEsserFreq, &deEsserThreshold, &deEsserIntensity })
        deEsserSection.addItem (k, 84);
    deEsserSection.sideComponent = &deEsserMeter;
    deEsserSection.sideWidth = 40;
    deEsserSection.addAndMakeVisible (deEsserMeter);
    binding.bindToggle (deEsserSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.deEsser.enabled; });
    // The list position is stored unchanged: 0 for "Frequenzselektiv", 1 for "Breitband".
    // Reordering the entries would change the meaning of values already stored.
    binding.bindComboBox (
        deEsserModeBox, [] (const ChainParams& p)
        { return p.deEsser.mode; },
        [] (ChainParams& p, int i)
        { p.deEsser.mode = i; });
    binding.bindSlider (deEsserFreq.slider, [] (ChainParams& p) -> float&
                        { return p.deEsser.freq; });
    binding.bindSlider (deEsserThreshold.slider, [] (ChainParams& p) -> float&
                        { return p.deEsser.thresholdDb; });
    binding.bindSlider (deEsserIntensity.slider, [] (ChainParams& p) -> float&
                        { return p.deEsser.maxReductionDb; });

    // Compressor
    for (auto* text : { "Transparent", "Broadcast", "Vocal", "Schnell (FET-Stil)", "Weich (Opto-Stil)", "Vintage-Charakter" })
        compStyleBox.addItem (text, compStyleBox.getNumItems() + 1);
    compSection.addItem (&compStyleControl, 190);
    for (auto* k : { &compThreshold, &compRatio, &compAttack, &compRelease, &compKnee, &compMakeup })
        compSection.addItem (k, 84);
    compSection.addItem (&autoMakeupControl, 130);
    // This meter sits in the row with the knobs because the card's side place goes to the transfer
    // curve.
    compSection.addItem (&compMeter, 40);
    compSection.sideComponent = &curve;
    compSection.sideWidth = 230;
    compSection.addAndMakeVisible (curve);
    binding.bindToggle (compSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.comp.enabled; });
    // The style is stored as the list position too, from 0 for "Transparent" to 5 for
    // "Vintage-Charakter". The loop above derives each id from the current item count plus one, so
    // the ids run from 1 to 6.
    binding.bindComboBox (
        compStyleBox, [] (const ChainParams& p)
        { return p.comp.style; },
        [] (ChainParams& p, int i)
        { p.comp.style = i; });
    binding.bindSlider (compThreshold.slider, [] (ChainParams& p) -> float&
                        { return p.comp.thresholdDb; });
    binding.bindSlider (compRatio.slider, [] (ChainParams& p) -> float&
                        { return p.comp.ratio; });
    binding.bindSlider (compAttack.slider, [] (ChainParams& p) -> float&
                        { return p.comp.attackMs; });
    binding.bindSlider (compRelease.slider, [] (ChainParams& p) -> float&
                        { return p.comp.releaseMs; });
    binding.bindSlider (compKnee.slider, [] (ChainParams& p) -> float&
                        { return p.comp.kneeDb; });
    binding.bindSlider (compMakeup.slider, [] (ChainParams& p) -> float&
                        { return p.comp.makeupDb; });
    binding.bindToggle (autoMakeupToggle, [] (ChainParams& p) -> bool&
                        { return p.comp.autoMakeup; });

    // Leveller
    levelerSection.addItem (&levelerTarget, 84);
    levelerSection.addItem (&levelerMaxGain, 110);
    binding.bindToggle (levelerSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.leveler.enabled; });
    binding.bindSlider (levelerTarget.slider, [] (ChainParams& p) -> float&
                        { return p.leveler.targetDb; });
    binding.bindSlider (levelerMaxGain.slider, [] (ChainParams& p) -> float&
                        { return p.leveler.maxGainDb; });

    // Limiter
    for (auto* k : { &limiterCeiling, &limiterRelease, &limiterLookahead })
        limiterSection.addItem (k, 84);
    limiterSection.sideComponent = &limiterMeter;
    limiterSection.sideWidth = 40;
    limiterSection.addAndMakeVisible (limiterMeter);
    binding.bindToggle (limiterSection.enableToggle, [] (ChainParams& p) -> bool&
                        { return p.limiter.enabled; });
    binding.bindSlider (limiterCeiling.slider, [] (ChainParams& p) -> float&
                        { return p.limiter.ceilingDb; });
    binding.bindSlider (limiterRelease.slider, [] (ChainParams& p) -> float&
                        { return p.limiter.releaseMs; });
    binding.bindSlider (limiterLookahead.slider, [] (ChainParams& p) -> float&
                        { return p.limiter.lookaheadMs; });

    // Gives the curve a defined state until the first tick(): default compressor settings and no
    // input dot.
    curve.params = CompressorParams {};
    curve.inputDb = -90.0f;

    // Loads the current values into the controls bound above. A binding registered after this call
    // would miss that first load.
    binding.refreshAll();
}

void DynamicsPage::tick()
{
    auto& chain = appState.getEngine().chain;
    // Relaxed loads are enough, because each reading is shown on its own and none has to belong to
    // the same moment as another.
    const std::pair<LevelMeter*, float> readings[] = {
        { &gateMeter, chain.gateGainDb.load (std::memory_order_relaxed) },
        { &deEsserMeter, chain.deEsserReductionDb.load (std::memory_order_relaxed) },
        { &compMeter, chain.compReductionDb.load (std::memory_order_relaxed) },
        { &limiterMeter, chain.limiterGainDb.load (std::memory_order_relaxed) },
    };
    for (const auto& [meter, value] : readings)
        meter->setReduction (value); // deeper reduction at once, release by 35 % per tick; repaints

    // The curve's shape follows the effective parameters, while the input gain in the dot's
    // position comes from getParams(). Both are set before the one repaint, so shape and dot
    // change together.
    const auto effective = appState.effectiveParams();
    curve.params = effective.comp;
    curve.inputDb = curveInputDb (chain.rmsIn.load (std::memory_order_relaxed),
                                  chain.rmsOut.load (std::memory_order_relaxed), appState.getParams().input.gainDb);
    curve.repaint();
}

// The order of this list decides the layout, so the compressor card leads although the constructor
// sets up the gate first. The first card starts 20 px from the top.
int DynamicsPage::layoutContent (int width)
{
    return layoutSections ({ &compSection, &gateSection, &deEsserSection, &limiterSection, &levelerSection }, width, 20, 1);
}

} // namespace tvx::ui
