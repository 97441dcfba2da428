/*
 * Shows the signal chain as a grid of thirteen clickable blocks. On each tick the effective
 * parameters, the engine status and the chain's level readings are turned into a state, a line of
 * text and a reduction per block, and only blocks that changed are repainted. A click goes the
 * other way: applyClick alters the parameters through updateParams, and the block itself changes
 * its look only when a later tick reads them back. The block index from 0 to 12 links both
 * directions.
 */
#include "ui/SignalChainPage.h"

#include "app/Translation.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

namespace
{
// The position is the block index, which the cases in applyClick and the setBlock calls in tick
// also use; a change of order must be made in all three places.
const char* const blockNames[13] = { "Eingang", "Hochpass", "Brummfilter", "Rauschunterdrückung", "Expander/Gate",
                                     "Auto-Pegel", "Equalizer", "De-Esser", "Kompressor", "Enhancer",
                                     "Ausgang", "Limiter", "Virtuelles Mikrofon" };

juce::String one (float value)
{
    return formatUiNumber ((double) value, 1);
}
} // namespace

SignalChainPage::SignalChainPage (tvx::AppState& state)
    : Page (state)
{
    auto& engine = appState.getEngine();
    // Refers to the engine itself, which must outlive this function. If it is emptied, tick works
    // with a default EngineStatus.
    engineStatus = [&engine]
    { return engine.getStatus(); };

    for (int i = 0; i < 13; ++i)
    {
        auto* block = blocks.add (new Block (juce::String::fromUTF8 (blockNames[i])));
        content.addAndMakeVisible (block);
        // The index is copied into both lambdas, so each block keeps its own, and the inner one
        // needs nothing from the page.
        block->onClick = [this, i]
        { appState.updateParams ([i] (ChainParams& p)
                                 { applyClick (i, p); }); };
    }

    hint = makeCaption (juce::String::fromUTF8 ("Klicke auf einen Block, um ihn zu umgehen (Bypass). Der orangefarbene Balken zeigt die "
                                                "aktuelle Absenkung. Die Reihenfolge entspricht dem empfohlenen Signalweg; frei änderbare "
                                                "Reihenfolge ist für eine spätere Version geplant."));
    content.addAndMakeVisible (*hint);
}

SignalChainPage::~SignalChainPage()
{
    hint.reset();
    blocks.clear();
}

void SignalChainPage::applyClick (int index, ChainParams& p)
{
    switch (index)
    {
        case 0:
            // Inverted compared with the other switches: the block counts as enabled while mute is
            // off.
            p.input.mute = ! p.input.mute;
            break;
        case 1:
            p.highPass.enabled = ! p.highPass.enabled;
            break;
        case 2:
            p.hum.enabled = ! p.hum.enabled;
            break;
        case 3:
            // Noise reduction has levels and no switch. Any level above 0 goes to 0, and from 0 it
            // returns to 2, so a level of 3 comes back as 2 after two clicks.
            p.noise.level = p.noise.level == 0 ? 2 : 0;
            break;
        case 4:
            p.gate.enabled = ! p.gate.enabled;
            break;
        case 5:
            p.leveler.enabled = ! p.leveler.enabled;
            break;
        case 6:
            p.eq.enabled = ! p.eq.enabled;
            break;
        case 7:
            p.deEsser.enabled = ! p.deEsser.enabled;
            break;
        case 8:
            p.comp.enabled = ! p.comp.enabled;
            break;
        case 9:
            p.enhancer.enabled = ! p.enhancer.enabled;
            break;
        case 11:
            p.limiter.enabled = ! p.limiter.enabled;
            break;
        default:
            break; // output and virtual microphone: nothing to switch
    }
}

void SignalChainPage::setBlock (int index, bool enabled, const juce::String& detail, float reductionDb)
{
    // OwnedArray returns null for an index out of range, so a wrong index is ignored.
    auto* block = blocks[index];
    if (block == nullptr)
        return;
    // The comparison is with the last value taken over, not the last one offered, so slow drift
    // still gets through: from -3.0 dB, -3.05 is skipped and -3.15 is drawn.
    if (block->enabled == enabled && block->detail == detail && std::abs (block->reductionDb - reductionDb) <= 0.1f)
        return;
    block->enabled = enabled;
    block->detail = detail;
    block->reductionDb = reductionDb;
    block->repaint();
}

void SignalChainPage::tick()
{
    const auto p = appState.effectiveParams();
    const auto status = engineStatus ? engineStatus() : EngineStatus {};
    auto& engine = appState.getEngine();
    const auto& chain = engine.chain;

    static const char* const levelNames[4] = { "Aus", "Leicht", "Ausgeglichen", "Stark" };
    // Limited to the four names, so an odd level cannot read past the array. Whether the block is
    // on is decided by the unlimited value.
    const int level = juce::jlimit (0, 3, p.noise.level);

    // Counts bands that are switched on with a gain other than exactly 0 dB; three enabled bands
    // with one at 0 dB give 2.
    int activeBands = 0;
    for (const auto& band : p.eq.bands)
        if (band.enabled && band.gainDb != 0.0f)
            ++activeBands;

    const bool cableActive = engine.cableRouting.load() && status.cableOpen;

    // Blocks without a reading of their own pass 0 as reduction, which draws no bar.
    setBlock (0, ! p.input.mute, one (p.input.gainDb) + " dB Gain", 0.0f);
    setBlock (1, p.highPass.enabled, formatFrequency (p.highPass.freq) + ", " + (p.highPass.slope > 1 ? "24" : "12") + " dB/Okt", 0.0f);
    // The number shown is one less than the stored one: harmonics = 4 reads as 3 "Oberwellen".
    setBlock (2, p.hum.enabled, juce::String ((int) p.hum.baseFreq) + " Hz + " + juce::String (p.hum.harmonics - 1) + " Oberwellen", 0.0f);
    setBlock (3, p.noise.level != 0, juce::String (levelNames[level]) + juce::String::fromUTF8 (" · Latenz ") + one (status.chainLatencyMs) + " ms",
              chain.suppressorReductionDb.load());
    setBlock (4, p.gate.enabled, "Schwelle " + one (p.gate.thresholdDb) + " dB", chain.gateGainDb.load());
    // A gain is passed where a reduction is expected. Negative values draw a bar, while a positive
    // gain draws none.
    setBlock (5, p.leveler.enabled, "Ziel " + one (p.leveler.targetDb) + " dB", chain.levelerGainDb.load());
    setBlock (6, p.eq.enabled, juce::String (activeBands) + juce::String::fromUTF8 (" Bänder wirksam"), 0.0f);
    setBlock (7, p.deEsser.enabled, formatFrequency (p.deEsser.freq), chain.deEsserReductionDb.load());
    setBlock (8, p.comp.enabled, one (p.comp.ratio) + ":1 ab " + one (p.comp.thresholdDb) + " dB", chain.compReductionDb.load());
    setBlock (9, p.enhancer.enabled, juce::String::fromUTF8 ("Präsenz ") + one (p.enhancer.presenceDb) + " dB", 0.0f);
    // Has no switch in applyClick and is therefore shown as enabled at every tick.
    setBlock (10, true, one (p.output.gainDb) + " dB", 0.0f);
    setBlock (11, p.limiter.enabled, "Obergrenze " + one (p.limiter.ceilingDb) + " dBFS", chain.limiterGainDb.load());
    setBlock (12, cableActive,
              cableActive ? juce::String::fromUTF8 ("CABLE Output · ") + one (status.latencyMs) + " ms gesamt" : juce::String ("nicht verbunden"),
              0.0f);
}

int SignalChainPage::layoutContent (int width)
{
    // A column is 210 px plus a 14 px gap. With 20 px margins, n columns need 224 * n + 26 px, so
    // three fit from 698 px on. A narrower page still gets one column, which also avoids a
    // division by 0.
    const int C = std::max (1, (width - 26) / 224);
    for (int i = 0; i < blocks.size(); ++i)
        blocks[i]->setBounds (20 + 224 * (i % C), 20 + 88 * (i / C), 210, 74);
    // Rounds the rows up: 13 blocks in three columns give (13 + 2) / 3 = 5 rows of 88 px, so R is
    // 440. The last row then ends at 446, the hint runs from 466 to 526, and the returned height
    // is 540.
    const int R = ((13 + C - 1) / C) * 88;
    hint->setBounds (20, R + 26, width - 40, 60);
    return R + 100;
}

void SignalChainPage::Block::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The inset keeps the outline, up to 1.6 px wide and centred on this edge, inside the
    // component.
    const auto inner = juce::Rectangle<float> (2.0f, 2.0f, (float) std::max (0, w - 4), (float) std::max (0, h - 4));
    g.setColour (enabled ? Palette::control : Palette::card);
    g.fillRoundedRectangle (inner, 8.0f);
    g.setColour (enabled ? Palette::accent : Palette::border);
    g.drawRoundedRectangle (inner, 8.0f, enabled ? 1.6f : 1.0f);

    g.setColour (enabled ? Palette::text : Palette::textMuted);
    g.setFont (makeFont (14.0f, true));
    g.drawText (translateUi (name), 12, 8, std::max (0, w - 24), std::min (std::max (0, h - 16), 20), juce::Justification::centredLeft, true);

    g.setColour (Palette::textSecondary);
    g.setFont (makeFont (12.0f, false));
    g.drawFittedText (translateUi (enabled ? detail : juce::String ("umgangen (Bypass)")), 12, 30, std::max (0, w - 24), std::max (0, h - 38),
                      juce::Justification::topLeft, 2);

    // Reductions of 0.2 dB or less are not drawn, nor is anything for a bypassed block.
    if (enabled && reductionDb < -0.2f)
    {
        g.setColour (Palette::orange);
        // The full width stands for 20 dB, and larger reductions stay there. At -5 dB the fraction
        // is 0.25, which on a 210 px block gives 0.25 * 186 = 46.5 px.
        const float fraction = std::min (1.0f, std::max (0.0f, -reductionDb / 20.0f));
        g.fillRoundedRectangle (12.0f, (float) h - 11.0f, fraction * (float) (w - 24), 4.0f, 2.0f);
    }
}

void SignalChainPage::Block::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

} // namespace tvx::ui
