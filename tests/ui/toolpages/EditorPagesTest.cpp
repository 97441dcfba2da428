// The equaliser, dynamics and noise-and-tone pages on a real AppState: every control writes its
// own parameter key, the equaliser's undo history, the noise note and the meters.

#include "tests/ui/toolpages/ToolPagesFixture.h"

#include "ui/pages/DynamicsPage.h"
#include "ui/pages/EnhancePage.h"
#include "ui/pages/EqPage.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui::test
{
namespace
{

/** One user action on a control and the key it must change to the value given. */
struct ControlCase
{
    const char* name;
    // May be empty. Such a case checks a second key which the action before it must have changed
    // as well.
    std::function<void()> act;
    std::string key;
    double expected;
};

// The synchronous notification runs the slider's handler inside the call, so the parameter can be
// read on the next line without pumping messages.
void turn (juce::Slider& slider, double value) { slider.setValue (value, juce::sendNotificationSync); }
// Ids start at 1 because JUCE uses 0 for "nothing selected". A parameter that counts from 0 is
// therefore often one less than the id chosen here.
void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }
void click (juce::ToggleButton& toggle, bool on)
{
    toggle.setToggleState (on, juce::dontSendNotification);
    toggle.onClick(); // what a click runs after flipping the state
}

class EditorPagesTest : public ToolPagesTest
{
public:
    // Brings up the state and the engine for the tests below, which build their pages on *state
    // straight away.
    void SetUp() override
    {
        ToolPagesTest::SetUp();
        start();
    }

    // The state is not reset between cases, so their order is part of the test: a case may rely on
    // what an earlier one left behind. The name in the message tells which action wrote the wrong
    // value.
    void runCases (const std::vector<ControlCase>& cases)
    {
        for (const auto& c : cases)
        {
            c.act();
            EXPECT_NEAR (valueOf (c.key), c.expected, 1.0e-4) << c.name << " -> " << c.key;
        }
    }
};

TEST_F (EditorPagesTest, EveryControlWritesItsOwnParameterKey)
{
    EqPage eq (*state);
    DynamicsPage dyn (*state);
    EnhancePage enh (*state);

    // The band card writes to whichever band is selected. Index 4 is chosen first, so the keys
    // below start with eq.band4.
    eq.selectBand (4);
    // The expected value is the stored one, which is not simply the id chosen. Type id 4 stores 3
    // and style id 6 stores 5, but slope ids 1 and 2 store 1 and 2. Gate mode and noise engine run
    // the other way round: id 1 stores 1 and id 2 stores 0. Choosing a type also switches the band
    // back on, which the "type enables" case checks after "band on" has switched it off.
    const std::vector<ControlCase> cases = {
        // Equaliser page: the band card edits the selected band (here 5, index 4).
        { "eq on", [&]
          { click (eq.eqSection.enableToggle, false); },
          "eq.enabled", 0 },
        { "band on", [&]
          { click (eq.bandEnabled, false); },
          "eq.band4.enabled", 0 },
        { "band type", [&]
          { choose (eq.typeBox, 4); },
          "eq.band4.type", 3 },
        { "type enables", [] {}, "eq.band4.enabled", 1 },
        { "band freq", [&]
          { turn (eq.freqKnob.slider, 2500); },
          "eq.band4.freq", 2500 },
        { "band gain", [&]
          { turn (eq.gainKnob.slider, -4.5); },
          "eq.band4.gainDb", -4.5 },
        { "band q", [&]
          { turn (eq.qKnob.slider, 2.25); },
          "eq.band4.q", 2.25 },
        { "hp on", [&]
          { click (eq.highPassSection.enableToggle, false); },
          "highPass.enabled", 0 },
        { "hp freq", [&]
          { turn (eq.highPassFreqKnob.slider, 120); },
          "highPass.freq", 120 },
        { "hp slope 12", [&]
          { choose (eq.slopeBox, 1); },
          "highPass.slope", 1 },
        { "hp slope 24", [&]
          { choose (eq.slopeBox, 2); },
          "highPass.slope", 2 },
        // Dynamics page.
        { "gate on", [&]
          { click (dyn.gateSection.enableToggle, false); },
          "gate.enabled", 0 },
        { "gate thr", [&]
          { turn (dyn.gateThreshold.slider, -40); },
          "gate.thresholdDb", -40 },
        { "gate ratio", [&]
          { turn (dyn.gateRatio.slider, 3.5); },
          "gate.ratio", 3.5 },
        { "gate attack", [&]
          { turn (dyn.gateAttack.slider, 2.5); },
          "gate.attackMs", 2.5 },
        { "gate hold", [&]
          { turn (dyn.gateHold.slider, 300); },
          "gate.holdMs", 300 },
        { "gate release", [&]
          { turn (dyn.gateRelease.slider, 250); },
          "gate.releaseMs", 250 },
        { "gate hyst", [&]
          { turn (dyn.gateHysteresis.slider, 6); },
          "gate.hysteresisDb", 6 },
        { "gate click", [&]
          { turn (dyn.gateMinOpen.slider, 20); },
          "gate.minOpenMs", 20 },
        { "gate ahead", [&]
          { turn (dyn.gateLookahead.slider, 5); },
          "gate.lookaheadMs", 5 },
        { "hard mode", [&]
          { choose (dyn.gateModeBox, 1); },
          "gate.mode", 1 },
        { "hard range", [] {}, "gate.rangeDb", 90 },
        { "soft mode", [&]
          { choose (dyn.gateModeBox, 2); },
          "gate.mode", 0 },
        { "soft caps 90", [] {}, "gate.rangeDb", 18 },
        { "range 12", [&]
          { turn (dyn.gateRange.slider, 12); },
          "gate.rangeDb", 12 },
        { "hard again", [&]
          { choose (dyn.gateModeBox, 1); },
          "gate.rangeDb", 90 },
        { "range 40", [&]
          { turn (dyn.gateRange.slider, 40); },
          "gate.rangeDb", 40 },
        { "soft caps 40", [&]
          { choose (dyn.gateModeBox, 2); },
          "gate.rangeDb", 18 },
        { "soft keeps 12", [&]
          { turn (dyn.gateRange.slider, 12); choose (dyn.gateModeBox, 2); },
          "gate.rangeDb", 12 },
        { "ds on", [&]
          { click (dyn.deEsserSection.enableToggle, false); },
          "deEsser.enabled", 0 },
        { "ds mode", [&]
          { choose (dyn.deEsserModeBox, 2); },
          "deEsser.mode", 1 },
        { "ds freq", [&]
          { turn (dyn.deEsserFreq.slider, 7000); },
          "deEsser.freq", 7000 },
        { "ds thr", [&]
          { turn (dyn.deEsserThreshold.slider, -20); },
          "deEsser.thresholdDb", -20 },
        { "ds max", [&]
          { turn (dyn.deEsserIntensity.slider, 10); },
          "deEsser.maxReductionDb", 10 },
        { "comp on", [&]
          { click (dyn.compSection.enableToggle, false); },
          "comp.enabled", 0 },
        { "comp style", [&]
          { choose (dyn.compStyleBox, 6); },
          "comp.style", 5 },
        { "comp thr", [&]
          { turn (dyn.compThreshold.slider, -30); },
          "comp.thresholdDb", -30 },
        { "comp ratio", [&]
          { turn (dyn.compRatio.slider, 5); },
          "comp.ratio", 5 },
        { "comp attack", [&]
          { turn (dyn.compAttack.slider, 15); },
          "comp.attackMs", 15 },
        { "comp release", [&]
          { turn (dyn.compRelease.slider, 200); },
          "comp.releaseMs", 200 },
        { "comp knee", [&]
          { turn (dyn.compKnee.slider, 3); },
          "comp.kneeDb", 3 },
        { "comp makeup", [&]
          { turn (dyn.compMakeup.slider, 4.5); },
          "comp.makeupDb", 4.5 },
        { "auto makeup", [&]
          { click (dyn.autoMakeupToggle, true); },
          "comp.autoMakeup", 1 },
        { "lev on", [&]
          { click (dyn.levelerSection.enableToggle, true); },
          "leveler.enabled", 1 },
        { "lev target", [&]
          { turn (dyn.levelerTarget.slider, -18); },
          "leveler.targetDb", -18 },
        { "lev max", [&]
          { turn (dyn.levelerMaxGain.slider, 6); },
          "leveler.maxGainDb", 6 },
        { "lim on", [&]
          { click (dyn.limiterSection.enableToggle, false); },
          "limiter.enabled", 0 },
        { "lim ceiling", [&]
          { turn (dyn.limiterCeiling.slider, -2); },
          "limiter.ceilingDb", -2 },
        { "lim release", [&]
          { turn (dyn.limiterRelease.slider, 100); },
          "limiter.releaseMs", 100 },
        { "lim ahead", [&]
          { turn (dyn.limiterLookahead.slider, 3); },
          "limiter.lookaheadMs", 3 },
        // Noise and tone page.
        { "level strong", [&]
          { enh.levelButtons[3]->onClick(); },
          "noise.level", 3 },
        { "level off", [&]
          { enh.levelButtons[0]->onClick(); },
          "noise.level", 0 },
        { "classic", [&]
          { choose (enh.engineBox, 2); },
          "noise.engine", 0 },
        { "neural", [&]
          { choose (enh.engineBox, 1); },
          "noise.engine", 1 },
        { "hum on", [&]
          { click (enh.humSection.enableToggle, true); },
          "hum.enabled", 1 },
        { "60 Hz", [&]
          { choose (enh.mainsBox, 2); },
          "hum.baseFreq", 60 },
        { "50 Hz", [&]
          { choose (enh.mainsBox, 1); },
          "hum.baseFreq", 50 },
        { "harmonics", [&]
          { turn (enh.harmonicsKnob.slider, 6); },
          "hum.harmonics", 6 },
        { "enh on", [&]
          { click (enh.enhancerSection.enableToggle, false); },
          "enhancer.enabled", 0 },
        { "presence", [&]
          { turn (enh.presenceKnob.slider, 2.5); },
          "enhancer.presenceDb", 2.5 },
        { "warmth", [&]
          { turn (enh.warmthKnob.slider, -1.5); },
          "enhancer.warmthDb", -1.5 },
        { "bass", [&]
          { turn (enh.bassKnob.slider, 3); },
          "enhancer.bassDb", 3 },
        { "air", [&]
          { turn (enh.airKnob.slider, 4); },
          "enhancer.airDb", 4 },
        { "exciter", [&]
          { turn (enh.exciterKnob.slider, 0.25); },
          "enhancer.exciter", 0.25 },
        { "saturation", [&]
          { turn (enh.saturationKnob.slider, 0.4); },
          "enhancer.saturation", 0.4 },
        { "tape", [&]
          { choose (enh.saturationTypeBox, 2); },
          "enhancer.satType", 1 },
    };
    // The gate cases form a chain. Hard mode sets the range to 90; soft mode limits it to 18, both
    // from 90 and from 40, but leaves a smaller 12 alone. Moving one of these cases changes the
    // starting range of those that follow.
    runCases (cases);
}

TEST_F (EditorPagesTest, ControlsShowStoredValuesThroughTheirMappings)
{
    // Set before the pages exist, so the checks that follow show what the constructors read from
    // the state. Here the controls must display values and not write their own back.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.gate.mode = 1;
                             p.gate.rangeDb = 90.0f;
                             p.comp.style = 2;
                             p.hum.baseFreq = 57.0f; // snapped by the state
                             p.hum.harmonics = 3; });
    DynamicsPage dyn (*state);
    EnhancePage enh (*state);
    EXPECT_EQ (dyn.gateModeBox.getText(), "Sprachaktivierung (hart)");
    EXPECT_EQ (dyn.gateRange.slider.getValue(), 80.0); // the knob ends at 80, the gate mutes at 90
    EXPECT_EQ (dyn.compStyleBox.getText(), "Vocal");
    // The expected id is worked out from the frequency the state really holds, so it stays right
    // whatever the state made of 57. Id 2 is the 60 Hz entry.
    EXPECT_EQ (enh.mainsBox.getSelectedId(), state->getParams().hum.baseFreq >= 55.0f ? 2 : 1);
    EXPECT_EQ (enh.harmonicsKnob.slider.getValue(), 3.0);

    // 2 and 7 are not modes of the gate, and the state may alter them. Unless it ends up holding
    // 1, the hard mode, the box has to show the soft expander rather than go blank.
    for (int mode : { 0, 2, 7 })
    {
        state->updateParams ([mode] (ChainParams& p)
                             { p.gate.mode = mode; });
        if (state->getParams().gate.mode != 1)
            EXPECT_EQ (dyn.gateModeBox.getText(), "Sanfter Expander") << mode;
    }

    // The mapping itself, free of the state's clamping.
    ChainParams p;
    // The values lie on both sides of the limit at 55 Hz, from which the box shows 60 Hz.
    for (const auto& [freq, id] : std::vector<std::pair<float, int>> { { 50.0f, 1 }, { 54.9f, 1 }, { 55.0f, 2 }, { 60.0f, 2 } })
    {
        p.hum.baseFreq = freq;
        // Only the hum block is copied into the state, so the gate and compressor settings from
        // above stay as they were.
        state->updateParams ([&] (ChainParams& q)
                             { q.hum = p.hum; });
        EXPECT_EQ (enh.mainsBox.getSelectedId(), state->getParams().hum.baseFreq >= 55.0f ? 2 : 1) << freq;
    }
}

//==============================================================================
// Equaliser undo history.

/** Operations: e = an edit gesture (a new band-1 gain, then the gesture's push), s = the same
    push again, u = undo, r = redo, x = "EQ zurücksetzen". */
struct HistoryCase
{
    const char* name;
    std::string ops;
    // Counts the state at construction as the first entry, so a fresh page has size 1 and index 0.
    // The index names the entry that is active now; entries after it can be redone.
    size_t size;
    int index;
    bool canUndo, canRedo;
};

TEST_F (EditorPagesTest, UndoHistoryFollowsItsRules)
{
    // Example "eeeuue": three edits make 4 entries at index 3, two undos go to index 1, and the
    // new edit drops the two entries after it and adds its own, giving size 3 and index 2. In
    // "ess" the repeated pushes equal the active entry and add nothing. A reset counts as an edit,
    // so "ex" ends with 3.
    const HistoryCase cases[] = {
        { "fresh page", "", 1, 0, false, false },
        { "undo on a fresh page", "u", 1, 0, false, false },
        { "one edit", "e", 2, 1, true, false },
        { "identical pushes", "ess", 2, 1, true, false },
        { "undo", "eeu", 3, 1, true, true },
        { "undo twice then edit drops redo", "eeeuue", 3, 2, true, false },
        { "redo", "eeuur", 3, 1, true, true },
        { "redo past the end", "eurr", 2, 1, true, false },
        { "reset", "ex", 3, 2, true, false },
    };
    for (const auto& c : cases)
    {
        // Has to happen before the page is built, because the page takes the equaliser as it finds
        // it for its first entry. Otherwise the last gain of the case before would be the starting
        // point.
        state->updateParams ([] (ChainParams& p)
                             { p.eq = ChainParams::defaults().eq; });
        EqPage page (*state);
        float gain = 0.0f;
        // Undo and redo are guarded by their buttons, as a user cannot press a disabled one. The
        // reset pushes its own entry, so it is not followed by pushUndoState().
        for (char op : c.ops)
        {
            if (op == 'e')
            {
                // Keeps counting across undos, so an edit after "uu" writes a gain that differs
                // from the dropped ones and cannot pass for an identical push.
                gain += 1.0f;
                state->updateParams ([gain] (ChainParams& p)
                                     { p.eq.bands[0].gainDb = gain; });
                page.pushUndoState();
            }
            else if (op == 's')
                page.pushUndoState();
            else if (op == 'u')
                page.undoButton.isEnabled() ? page.undo() : void();
            else if (op == 'r')
                page.redoButton.isEnabled() ? page.redo() : void();
            else if (op == 'x')
                page.resetEq();
        }
        EXPECT_EQ (page.undoHistory.size(), c.size) << c.name;
        EXPECT_EQ (page.undoIndex, c.index) << c.name;
        EXPECT_EQ (page.undoButton.isEnabled(), c.canUndo) << c.name;
        EXPECT_EQ (page.redoButton.isEnabled(), c.canRedo) << c.name;
        // The rule behind the history: the equaliser in the state equals the entry at undoIndex,
        // after pushes as well as after undo, redo and reset.
        EXPECT_TRUE (state->getParams().eq == page.undoHistory[(size_t) page.undoIndex]) << c.name;
    }
}

TEST_F (EditorPagesTest, HistoryKeepsTheNewestHundredEntries)
{
    EqPage page (*state);
    const auto initial = state->getParams().eq;
    // 101 edits and the state at construction would make 102 entries. With room for 100, the two
    // oldest fall out and edit 2 becomes the first, with a frequency of 100 + 2 = 102 Hz. The
    // frequency differs each time because an identical push would be ignored.
    for (int i = 1; i <= 101; ++i)
    {
        state->updateParams ([i] (ChainParams& p)
                             { p.eq.bands[1].freq = 100.0f + (float) i; });
        page.pushUndoState();
    }
    EXPECT_EQ (page.undoHistory.size(), 100u);
    // Ends after 99 steps, when index 0 disables the button. An index not moved along while old
    // entries are dropped would show up here or in the checks below.
    while (page.undoButton.isEnabled())
        page.undo();
    EXPECT_EQ (page.undoIndex, 0);
    EXPECT_FALSE (state->getParams().eq == initial); // the construction state fell out
    EXPECT_FLOAT_EQ (state->getParams().eq.bands[1].freq, 102.0f); // edits 1 and the initial are gone
}

TEST_F (EditorPagesTest, ResetRestoresTheFactoryBandsAndCanBeUndone)
{
    // Changed before the page is built, so these values are the first entry and the undo after the
    // reset has something to return to.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.eq.enabled = false;
                             p.eq.bands[2].gainDb = 7.0f; });
    EqPage page (*state);
    page.resetEq();
    // The reset covers the whole equaliser including its on switch, and not just the band gains.
    EXPECT_TRUE (state->getParams().eq == ChainParams::defaults().eq);
    page.undo();
    EXPECT_FALSE (state->getParams().eq.enabled);
    EXPECT_FLOAT_EQ (state->getParams().eq.bands[2].gainDb, 7.0f);
}

TEST_F (EditorPagesTest, OneEntryPerCurveGestureAndTypeChoice)
{
    EqPage page (*state);
    // The choice changes the parameter and ends the gesture. Both together must add a single
    // entry, otherwise one user action would take two undos. Menu number 5 stores type 4.
    page.editor.applyMenuChoice (3, 5); // a band-menu choice on the curve: one gesture
    EXPECT_EQ (page.undoHistory.size(), 2u);
    EXPECT_EQ (state->getParams().eq.bands[3].type, 4);

    // Written straight to the state, past the page, so it adds no entry of its own. Selecting the
    // band does not add one either, which leaves the type choice as the third.
    state->updateParams ([] (ChainParams& p)
                         { p.eq.bands[6].enabled = false; });
    page.selectBand (6);
    choose (page.typeBox, 7); // notch for a switched-off band switches it on
    EXPECT_TRUE (state->getParams().eq.bands[6].enabled);
    EXPECT_EQ (state->getParams().eq.bands[6].type, 6);
    EXPECT_EQ (page.undoHistory.size(), 3u);

    // A knob's value change alone is not an entry; the end of its drag is.
    turn (page.qKnob.slider, 3.0);
    EXPECT_EQ (page.undoHistory.size(), 3u);
    // Called directly, as the slider would do on releasing the mouse. Entries at the end of a drag
    // keep the many values passed on the way out of the history.
    page.qKnob.slider.onDragEnd();
    EXPECT_EQ (page.undoHistory.size(), 4u);
}

TEST_F (EditorPagesTest, SelectingABandShowsItAndGreysGainForFilterTypes)
{
    state->updateParams ([] (ChainParams& p)
                         {
                             // The order is enabled, type, frequency, gain, q. Type 3 is a filter
                             // without gain, so its gain knob must be greyed. Bands 9 and 0 get
                             // types that have a gain, for the clamping checks at the end.
                             p.eq.bands[5] = { true, 3, 180.0f, 2.0f, 0.9f };
                             p.eq.bands[9].type = 0;
                             p.eq.bands[0].type = 2; });
    EqPage page (*state);
    // The route taken by a click on the curve. The page has to show the band in its card and keep
    // the editor's selection in step, hence the check on both.
    page.editor.onBandSelected (5);
    EXPECT_EQ (page.selectedBand, 5);
    EXPECT_EQ (page.editor.selectedBand, 5);
    EXPECT_EQ (page.typeBox.getSelectedId(), 4);
    EXPECT_EQ (page.freqKnob.slider.getValue(), 180.0);
    // 0.9 has no exact float value, so the knob's double differs slightly from the literal. The
    // 180 above is exact and needs no tolerance.
    EXPECT_NEAR (page.qKnob.slider.getValue(), 0.9, 1.0e-6);
    EXPECT_FALSE (page.gainKnob.isEnabled());
    EXPECT_EQ (page.bandSection.getName(), "Band");

    // The ten bands have the indices 0 to 9. 12 is pulled back to 9 and -1 up to 0, so a wrong
    // index cannot reach past the bands.
    const std::pair<int, int> clamps[] = { { 12, 9 }, { -1, 0 }, { 9, 9 } };
    for (const auto& [asked, shown] : clamps)
    {
        page.selectBand (asked);
        EXPECT_EQ (page.selectedBand, shown) << asked;
        EXPECT_TRUE (page.gainKnob.isEnabled()) << asked; // bell and high shelf have a gain
    }
}

TEST_F (EditorPagesTest, SpectrumToggleSwitchesTheEditorsSpectrum)
{
    EqPage page (*state);
    EXPECT_TRUE (page.editor.showSpectrum);
    // The state is flipped silently and the handler called by hand, so it runs exactly once, just
    // as after a click.
    page.spectrumToggle.setToggleState (false, juce::dontSendNotification);
    page.spectrumToggle.onClick();
    EXPECT_FALSE (page.editor.showSpectrum);
    page.tick(); // nothing to analyse, and nothing breaks
}

TEST_F (EditorPagesTest, EqualiserLayoutPlacesTheRowAndTheCards)
{
    EqPage page (*state);
    const int bottom = page.layoutContent (1000);
    // Cards keep 20 to the page's edge: 1000 - 40 = 960. Controls sit inside their card and count
    // from its corner with an inset of 16, so the curve is 960 - 32 = 928 wide. The row below
    // starts at 90 + 380 + 12 = 482.
    EXPECT_EQ (page.eqSection.getBounds(), juce::Rectangle<int> (20, 20, 960, EqPage::eqCardHeight));
    EXPECT_EQ (page.editor.getBounds(), juce::Rectangle<int> (16, 90, 928, 380));
    EXPECT_EQ (page.spectrumToggle.getBounds(), juce::Rectangle<int> (16, 482, 190, 32));
    EXPECT_EQ (page.undoButton.getX(), 206);
    EXPECT_EQ (page.redoButton.getX(), 344);
    EXPECT_EQ (page.resetButton.getBounds(), juce::Rectangle<int> (502, 482, 160, 32));
    // Ties the fixed card height to its content: the row ends at 482 + 32 = 514, so with 12 left
    // below it the card must be at least 526 high.
    EXPECT_LE (page.resetButton.getBottom(), page.eqSection.getHeight() - 12);
    EXPECT_EQ (page.bandSection.getY(), 20 + EqPage::eqCardHeight + 16);
    EXPECT_GT (bottom, page.highPassSection.getBottom());
}

//==============================================================================
// Dynamics.

TEST_F (EditorPagesTest, DynamicsMetersAndCurveFollowTheChain)
{
    DynamicsPage page (*state);
    auto& chain = engine->chain;
    // Written by hand in place of the audio processing, so the meter can be checked without a
    // signal that causes a known reduction.
    chain.compReductionDb = -6.0f;
    page.tick();
    EXPECT_FLOAT_EQ (page.compMeter.reductionDb, -6.0f);
    chain.compReductionDb = 0.0f;
    page.tick();
    // A meter falling back keeps 65 % of its distance to the new value per tick: -6 x 0.65 = -3.9.
    // In the other direction it jumps to the deeper value at once, as -10 shows, so short peaks
    // stay visible.
    EXPECT_NEAR (page.compMeter.reductionDb, -3.9f, 1.0e-4);
    chain.compReductionDb = -10.0f;
    page.tick();
    EXPECT_FLOAT_EQ (page.compMeter.reductionDb, -10.0f);

    // The input has a level but nothing comes out. The dot is parked at -90 dB, the lower end, so
    // a silent output shows no activity on the curve.
    chain.rmsOut = 0.0f;
    chain.rmsIn = 0.1f;
    page.tick();
    EXPECT_EQ (page.curve.inputDb, -90.0f); // no signal: no dot

    state->updateParams ([] (ChainParams& p)
                         {
                             p.input.gainDb = 2.0f;
                             p.comp.thresholdDb = -31.0f; });
    chain.rmsOut = 0.05f;
    page.tick();
    // An RMS of 0.1 is -20 dB. The input gain of 2 dB and a fixed 3 dB are added, which puts the
    // dot at -15 dB. The threshold is compared with the effective parameters, which are what the
    // curve has to draw.
    EXPECT_NEAR (page.curve.inputDb, -20.0f + 2.0f + 3.0f, 1.0e-3);
    EXPECT_FLOAT_EQ (page.curve.params.thresholdDb, state->effectiveParams().comp.thresholdDb);

    // The arguments are input RMS, output RMS and input gain. An output as low as -100 dB counts
    // as silence. With a real output but an input of 0, the logarithm is held at -90 dB, and
    // adding 3 gives -87.
    EXPECT_EQ (DynamicsPage::curveInputDb (0.0f, 0.0f, 0.0f), -90.0f);
    EXPECT_EQ (DynamicsPage::curveInputDb (0.1f, 1.0e-5f, 0.0f), -90.0f); // output at -100 dB
    EXPECT_NEAR (DynamicsPage::curveInputDb (0.0f, 0.1f, 0.0f), -90.0f + 3.0f, 1.0e-3);
}

TEST_F (EditorPagesTest, DynamicsKeepsOneColumnAtEveryWidth)
{
    DynamicsPage page (*state);
    // The widths include the neighbours 1150 and 1151, so a switch to two columns at that point
    // would be noticed, as would one at the narrow or the wide end.
    for (int width : { 600, 1150, 1151, 1800 })
    {
        const int bottom = page.layoutContent (width);
        // Follows the column downwards: each card starts 16 below the one before. The height
        // returned must be the last card's bottom plus the same 16, so a card added to the page
        // has to be added to this list as well.
        int y = 20;
        for (auto* s : { &page.compSection, &page.gateSection, &page.deEsserSection, &page.limiterSection,
                         &page.levelerSection })
        {
            EXPECT_EQ (s->getX(), 20) << width;
            EXPECT_EQ (s->getY(), y) << width;
            y = s->getBottom() + 16;
        }
        EXPECT_EQ (bottom, y) << width;
    }
}

//==============================================================================
// Noise and tone.

struct NoiseCase
{
    // engine is the stored value, 1 for the neural filter and 0 for the classic one. start holds
    // just the beginning of the expected note, so the wording further on can change without
    // touching the table.
    int level, engine;
    double rate;
    const char* start;
    bool warning;
};

TEST_F (EditorPagesTest, NoiseNoteFollowsLevelEngineAndRate)
{
    // The neural filter needs 48 kHz. 48000.4 still passes, 48001 does not, and a rate of 0 counts
    // as wrong too. With suppression off the text stays "Aus", but a wrong rate still gives a
    // warning if the neural engine is chosen. Level 3 warns with both engines.
    const NoiseCase cases[] = {
        { 0, 1, 48000.0, "Aus: keine Rauschunterdrückung", false },
        { 0, 0, 44100.0, "Aus: keine Rauschunterdrückung", false },
        { 0, 1, 44100.0, "Aus: keine Rauschunterdrückung", true },
        { 1, 1, 48000.0, "KI · Leicht:", false },
        { 2, 1, 48000.4, "KI · Ausgeglichen:", false },
        { 2, 1, 48001.0, "Hinweis: Das Mikrofon läuft nicht mit 48 kHz", true },
        { 2, 1, 44100.0, "Hinweis: Das Mikrofon läuft nicht mit 48 kHz", true },
        { 2, 0, 48000.0, "Klassisch: zusätzliche Latenz ca. 10,7 ms.", false },
        { 3, 1, 48000.0, "KI · Stark:", true },
        { 3, 0, 48000.0, "Klassisch · Stark: bis -42 dB", true },
        { 3, 1, 0.0, "Hinweis: Das Mikrofon", true },
    };
    for (const auto& c : cases)
    {
        const auto info = EnhancePage::describeNoise (c.level, c.engine, c.rate);
        EXPECT_TRUE (info.text.startsWith (de (c.start))) << c.level << " " << c.engine << " " << c.rate << ": " << info.text;
        EXPECT_EQ (info.warning, c.warning) << c.level << " " << c.engine << " " << c.rate;
    }
    // Compared in full once, because this note joins two parts: the reason for the fallback with
    // the setting to change, and the latency of the classic filter that is used instead.
    EXPECT_EQ (EnhancePage::describeNoise (2, 1, 44100.0).text,
               de ("Hinweis: Das Mikrofon läuft nicht mit 48 kHz – die KI ist nicht verfügbar, es wird der klassische "
                   "Filter verwendet (Einstellungen > Abtastrate 48000 Hz). Klassisch: zusätzliche Latenz ca. 10,7 ms."));
    EXPECT_EQ (EnhancePage::describeNoise (3, 0, 48000.0).text,
               de ("Klassisch · Stark: bis -42 dB, kann die Stimme leicht \"wässrig\" klingen lassen."));
}

TEST_F (EditorPagesTest, NoisePageShowsTheNoteInItsColour)
{
    EnhancePage page (*state);
    // The fake microphone reopened at 44.1 kHz; the watchdog's status then tells the page.
    state->setSampleRateAndBufferSize (44100.0, 480);
    refreshEngineStatus();
    // If the device had not reopened at 44.1 kHz, the note would rightly describe the neural
    // filter and the checks below would fail for the wrong reason.
    ASSERT_EQ (engine->getStatus().inputSampleRate, 44100.0);
    // The change of parameters makes the page write its note anew, and by then the engine status
    // must already hold the new rate.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.noise.level = 2;
                             p.noise.engine = 1; });
    EXPECT_TRUE (page.noiseInfoLabel.getText().startsWith ("Hinweis"));
    EXPECT_EQ (page.noiseInfoLabel.findColour (juce::Label::textColourId), Palette::warning);
    EXPECT_TRUE (page.levelButtons[2]->getToggleState());
    EXPECT_FALSE (page.levelButtons[3]->getToggleState());
    // The box keeps showing the neural engine that the user chose. The fallback is told in the
    // note alone and does not alter the stored choice.
    EXPECT_EQ (page.engineBox.getSelectedId(), 1);

    state->setSampleRateAndBufferSize (48000.0, 480);
    refreshEngineStatus();
    ASSERT_EQ (engine->getStatus().inputSampleRate, 48000.0);
    state->updateParams ([] (ChainParams& p)
                         { p.noise.level = 1; });
    EXPECT_TRUE (page.noiseInfoLabel.getText().startsWith (de ("KI · Leicht")));
    // The colour has to return to normal along with the text; a label that is only ever set to the
    // warning colour would stay that way.
    EXPECT_EQ (page.noiseInfoLabel.findColour (juce::Label::textColourId), Palette::textSecondary);
}

TEST_F (EditorPagesTest, SuppressionMeterFallsBackGradually)
{
    EnhancePage page (*state);
    engine->chain.suppressorReductionDb = -20.0f;
    // The same fall as on the compressor meter, with 65 % left per tick: -20, then -13, then
    // -8.45. The target stays at 0, so the meter runs out smoothly when suppression is switched
    // off instead of stopping at its last value.
    page.tick();
    EXPECT_FLOAT_EQ (page.reductionMeter.reductionDb, -20.0f);
    engine->chain.suppressorReductionDb = 0.0f; // suppression switched off
    page.tick();
    EXPECT_NEAR (page.reductionMeter.reductionDb, -13.0f, 1.0e-4);
    page.tick();
    EXPECT_NEAR (page.reductionMeter.reductionDb, -8.45f, 1.0e-4);
}

TEST_F (EditorPagesTest, NoisePageLayout)
{
    EnhancePage page (*state);
    const int bottom = page.layoutContent (1000);
    // The sizes hang together. The level buttons are 140 wide with 8 between them, which gives the
    // step of 148. The note starts 8 below them at 116 + 36 + 8 = 160, and its 88 end at 248,
    // leaving 12 in the card of 260.
    EXPECT_EQ (page.noiseSection.getBounds(), juce::Rectangle<int> (20, 20, 960, 260));
    EXPECT_EQ (page.engineBox.getBounds(), juce::Rectangle<int> (16, 78, 520, 30));
    EXPECT_EQ (page.levelButtons[0]->getBounds(), juce::Rectangle<int> (16, 116, 140, 36));
    EXPECT_EQ (page.levelButtons[3]->getX(), 16 + 3 * 148);
    EXPECT_EQ (page.noiseInfoLabel.getY(), 160);
    EXPECT_EQ (page.noiseInfoLabel.getHeight(), 88);
    EXPECT_EQ (page.reductionMeter.getRight(), 960 - 16);
    // The noise card ends at 20 + 260 = 280, and cards are 16 apart. Making the note taller
    // therefore moves everything below it.
    EXPECT_EQ (page.humSection.getY(), 296);
    EXPECT_EQ (page.featuresLabel.getBounds(), juce::Rectangle<int> (16, 40, 928, 128));
    EXPECT_EQ (page.spectrumView.getY(), page.statusSection.getBottom() + 16);
    // The spectrum is the last item, so the height returned is its lower edge plus the page margin
    // of 20. A smaller value would cut it off when the page scrolls.
    EXPECT_EQ (bottom, page.spectrumView.getBottom() + 20);
    // Compares the first line only, up to the line break; what the label says after it is left
    // open here.
    EXPECT_EQ (page.featuresLabel.getText().upToFirstOccurrenceOf ("\n", false, false),
               de ("Verfügbar (lokal, Echtzeit, ohne Cloud):  KI-Rauschunterdrückung RNNoise (neuronales Netz von "
                   "Xiph.Org) mit Sprach-Isolation, klassischer Wiener-Filter, Sprachaktivierung mit Klickfilter "
                   "(Kompressor & Dynamik), Auto-Pegel, Brummfilter."));
}

} // namespace
} // namespace tvx::ui::test
