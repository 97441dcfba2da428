// Dashboard: tiles, colours and diagnostics from an injected engine status and the chain's
// meters; the controls write the right fields; the preset box applies what the user picked.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "ui/DashboardPage.h"

namespace tvx::ui::test
{
namespace
{

// Each test builds the page through dashboard(), changes one of three sources (the fixture's
// status, the engine's chain values or the AppState parameters) and then reads the page's own
// members. Changes to the status or the chain reach the tiles and meters when d.tick() runs, so a
// tick stands between a change and its check. In the other direction the tests drive a control and
// read state->getParams() straight afterwards. The expected texts are German unless a test calls
// setUiLanguage.
class DashboardTest : public MainPagesTest
{
public:
    DashboardPage& dashboard()
    {
        auto& d = make<DashboardPage>();
        // The lambda reads the fixture's status afresh on each call, so a test can assign to
        // status after the page is built and the next tick sees it.
        d.engineStatus = [this]
        { return status; };
        return d;
    }

    EngineStatus status = goodStatus();
};

TEST_F (DashboardTest, TilesFollowTheStatus)
{
    auto& d = dashboard();
    struct Case
    {
        const char* what;
        // Edits a fresh goodStatus(), so a case names just the fields that differ from a healthy
        // setup.
        std::function<void (EngineStatus&)> change;
        int tile;
        const char* text;
        juce::Colour colour;
    };
    // The numeric cases sit on the colour limits: 29.9 ms is still success, 30.0 already warning,
    // 60.0 danger. Device names lose their bracketed part, and 44100 Hz reads "44,1 kHz" with a
    // decimal comma. The dropout tile shows the dropouts field by itself: 1 underrun, 2 cable
    // dropouts and dropouts = 3 give 3, not 6.
    const std::vector<Case> cases {
        { "stereo headset", [] (EngineStatus& s)
          { s.inputName = "Headset (USB Audio Device)"; s.inputSampleRate = 44100.0; s.inputChannels = 2; },
          DashboardPage::microphoneTile, "Headset\n44,1 kHz · 2 Kanäle", Palette::success },
        { "mono", [] (EngineStatus&) {}, DashboardPage::microphoneTile, "Mikrofon\n48,0 kHz · 1 Kanal", Palette::success },
        { "lost", [] (EngineStatus& s)
          { s.inputOpen = false; s.inputLost = true; },
          DashboardPage::microphoneTile,
          "Verbindung verloren – warte auf Gerät", Palette::danger },
        { "none", [] (EngineStatus& s)
          { s.inputOpen = false; },
          DashboardPage::microphoneTile, "Kein Mikrofon aktiv", Palette::danger },
        { "cable active", [] (EngineStatus&) {}, DashboardPage::cableTile, "Aktiv: \"CABLE Output\"", Palette::success },
        { "cable closed", [] (EngineStatus& s)
          { s.cableOpen = false; },
          DashboardPage::cableTile, "Nicht verbunden", Palette::warning },
        { "no cable", [] (EngineStatus& s)
          { s.cableFound = false; s.cableOpen = false; },
          DashboardPage::cableTile, "Virtuelles Kabel fehlt",
          Palette::danger },
        { "29.9 ms", [] (EngineStatus& s)
          { s.latencyMs = 29.9f; },
          DashboardPage::latencyTile, "29,9 ms (Mikrofon → virtuelles Mikrofon)",
          Palette::success },
        { "30 ms", [] (EngineStatus& s)
          { s.latencyMs = 30.0f; },
          DashboardPage::latencyTile, "30,0 ms (Mikrofon → virtuelles Mikrofon)",
          Palette::warning },
        { "60 ms", [] (EngineStatus& s)
          { s.latencyMs = 60.0f; },
          DashboardPage::latencyTile, "60,0 ms (Mikrofon → virtuelles Mikrofon)",
          Palette::danger },
        { "load 0.5", [] (EngineStatus& s)
          { s.cpuLoad = 0.5f; },
          DashboardPage::loadTile, "50,0 % des Zeitbudgets", Palette::warning },
        { "dropouts of every kind", [] (EngineStatus& s)
          { s.underruns = 1; s.cableDropouts = 2; s.dropouts = 3; },
          DashboardPage::dropoutTile, "3 Pufferunterläufe", Palette::warning },
        { "cable underflows alone", [] (EngineStatus& s)
          { s.cableDropouts = 2; s.dropouts = 2; },
          DashboardPage::dropoutTile, "2 Pufferunterläufe", Palette::warning },
        { "one dropout", [] (EngineStatus& s)
          { s.monitorDropouts = 1; s.dropouts = 1; },
          DashboardPage::dropoutTile, "1 Pufferunterlauf", Palette::warning },
    };
    for (const auto& c : cases)
    {
        // Without this reset, a case would inherit the closed input or missing cable of the one
        // before it.
        status = goodStatus();
        c.change (status);
        d.tick();
        EXPECT_EQ (d.tiles[c.tile]->value, utf8 (c.text)) << c.what;
        EXPECT_EQ (d.tiles[c.tile]->colour, c.colour) << c.what;
    }

    // The cable counts as active only while the engine routes into it.
    status = goodStatus();
    // The status still reports an open cable here, so the tile has to take the engine's routing
    // flag into account as well.
    engine->cableRouting = false;
    d.tick();
    EXPECT_EQ (d.tiles[DashboardPage::cableTile]->value, "Nicht verbunden");
    engine->cableRouting = true;

    // The noise floor comes from the chain's meter values, not from the injected status.
    engine->chain.noiseFloorDb = -55.0f;
    d.tick();
    EXPECT_EQ (d.tiles[DashboardPage::noiseFloorTile]->value, "-55,0 dBFS");
    EXPECT_EQ (d.tiles[DashboardPage::noiseFloorTile]->colour, Palette::warning);
}

TEST_F (DashboardTest, AtRestTheDashboardNeitherAnalysesNorRepaints)
{
    // No input reaches the scope rings: after the first tick the spectrum is not analysed again
    // and no meter asks for a repaint; a level that moves repaints its meter only.
    auto& d = dashboard();
    // The order matters further down: requests[0] belongs to the input meter and requests[1] to
    // the output meter.
    std::vector<LevelMeter*> meters { &d.inputMeter, &d.outputMeter, &d.gateMeter, &d.deEsserMeter, &d.compMeter, &d.limiterMeter };
    // These ticks let the first analysis and the first repaints happen, so the counts taken next
    // are a settled baseline.
    for (int i = 0; i < 3; ++i)
        d.tick();
    const int analyses = d.spectrum.analysisCount;
    std::vector<int> requests;
    for (auto* meter : meters)
        requests.push_back (meter->repaintRequests);

    for (int i = 0; i < 100; ++i)
        d.tick();
    EXPECT_EQ (d.spectrum.analysisCount, analyses);
    EXPECT_LE (analyses, 2);
    for (size_t i = 0; i < meters.size(); ++i)
        EXPECT_EQ (meters[i]->repaintRequests, requests[i]) << meters[i]->label;

    engine->chain.rmsIn = 0.1f; // -20 dBFS
    engine->chain.peakIn = 0.2f;
    // One tick with a new input level must raise the input meter's count while the output meter
    // and the spectrum keep theirs.
    d.tick();
    EXPECT_GT (d.inputMeter.repaintRequests, requests[0]);
    EXPECT_EQ (d.outputMeter.repaintRequests, requests[1]);
    EXPECT_EQ (d.spectrum.analysisCount, analyses);
}

TEST_F (DashboardTest, ClipsStayRecentForNinetyTicksAndDiagnosticsFollow)
{
    auto& d = dashboard();
    d.tick();
    EXPECT_EQ (d.diagnosticsText.getText(), utf8 ("Alles in Ordnung – keine Probleme erkannt."));

    // The counter is a running total, so the page has to notice that it rose, here from its
    // starting value to 1. Staying at 1 afterwards must not count as a new clip.
    engine->chain.clippedInputSamples = 1;
    int recent = 0;
    // 120 ticks outlast the window, so the sum shows both that it lasts 90 ticks and that it ends.
    for (int i = 0; i < 120; ++i)
    {
        d.tick();
        recent += d.lastHealthInput.clipRecent != 0 ? 1 : 0;
    }
    EXPECT_EQ (recent, 90);

    // A further clip starts the 90 ticks again.
    engine->chain.clippedInputSamples = 2;
    d.tick();
    EXPECT_NE (d.lastHealthInput.clipRecent, 0);

    status.inputOpen = false;
    d.tick();
    EXPECT_TRUE (d.diagnosticsText.getText().startsWith ("FEHLER  ")) << d.diagnosticsText.getText();

    setUiLanguage ("en");
    status = goodStatus();
    engine->chain.clippedInputSamples = 2;
    // The counter stays at 2, so the window restarted above runs out within these 100 ticks.
    // Before that the recent clip could still show up in the diagnostics.
    for (int i = 0; i < 100; ++i)
        d.tick();
    EXPECT_EQ (d.diagnosticsText.getText(), "All good – no problems detected.");
}

TEST_F (DashboardTest, NoiseBoxWritesEngineAndLevel)
{
    auto& d = dashboard();
    struct Case
    {
        int id, engine, level;
    };
    // Ids 2 to 4 stand for engine 1 at level id - 1, and ids 5 and 7 for engine 0 at level id - 4;
    // id 1 is level 0. The order matters: id 1 follows id 7 and so finds engine 0, and ending on
    // id 3 leaves engine 1 for the check after the loop.
    for (const auto c : { Case { 2, 1, 1 }, Case { 4, 1, 3 }, Case { 5, 0, 1 }, Case { 7, 0, 3 }, Case { 1, 0, 0 }, Case { 3, 1, 2 } })
    {
        // The synchronous notification runs the box's handler inside this call, so the parameters
        // can be read on the next line.
        d.noiseBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (state->getParams().noise.engine, c.engine) << c.id;
        EXPECT_EQ (state->getParams().noise.level, c.level) << c.id;
        EXPECT_EQ (d.noiseBox.getSelectedId(), c.id);
    }

    // "Aus" keeps the engine; the box then shows id 1 whatever the engine.
    d.noiseBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (state->getParams().noise.engine, 1);
    EXPECT_EQ (state->getParams().noise.level, 0);
    EXPECT_EQ (d.noiseBox.getSelectedId(), 1);
}

TEST_F (DashboardTest, VoiceActivationMacrosAndThreshold)
{
    auto& d = dashboard();
    // Set silently, so that the click below is a switch from on to off whatever the page started
    // with.
    d.voiceActivationToggle.setToggleState (true, juce::dontSendNotification);
    click (d.voiceActivationToggle); // off
    EXPECT_EQ (state->getParams().gate.mode, 0);
    // Switching voice activation off changes the gate's mode but leaves the gate itself enabled.
    EXPECT_TRUE (state->getParams().gate.enabled);
    EXPECT_EQ (state->getParams().gate.rangeDb, 18.0f);

    state->updateParams ([] (ChainParams& p)
                         { p.gate.rangeDb = 12.0f; });
    click (d.voiceActivationToggle); // on
    EXPECT_EQ (state->getParams().gate.mode, 1);
    EXPECT_EQ (state->getParams().gate.rangeDb, 90.0f);
    state->updateParams ([] (ChainParams& p)
                         { p.gate.rangeDb = 12.0f; });
    // A handler that wrote 18 on every switch-off would fail here, since the range was changed
    // from 90 to 12 in between.
    click (d.voiceActivationToggle); // off again: 12 stays 12
    EXPECT_EQ (state->getParams().gate.rangeDb, 12.0f);

    d.activationMeter.onThresholdChanged (-33.0f);
    EXPECT_EQ (state->getParams().gate.thresholdDb, -33.0f);

    const bool modifiedBefore = state->isModified();
    // Each knob gets its own value, 10 to 80, without notifying. The single callback from the last
    // knob must then carry all the knobs over: knob 0 gives warmth 10, knob 3 presence 40, knob 7
    // output 80. A swapped pair would show as a wrong number.
    for (int i = 0; i < 8; ++i)
        d.knobs[i]->slider.setValue (10.0 * (i + 1), juce::dontSendNotification);
    d.knobs[7]->slider.onValueChange();
    const auto& m = state->getParams().macros;
    EXPECT_EQ (m.warmth, 10.0f);
    EXPECT_EQ (m.bass, 20.0f);
    EXPECT_EQ (m.presence, 40.0f);
    EXPECT_EQ (m.noise, 60.0f);
    EXPECT_EQ (m.output, 80.0f);
    EXPECT_EQ (state->isModified(), modifiedBefore);
    EXPECT_EQ (d.knobs[0]->slider.getDoubleClickReturnValue(), 50.0);

    click (d.muteButton);
    EXPECT_TRUE (state->getParams().input.mute);
    EXPECT_EQ (d.muteButton.getButtonText(), "Stumm geschaltet");
}

TEST_F (DashboardTest, PresetBoxAppliesTheEntryThatWasShown)
{
    // saveUserPreset returns an error text, so an empty string means the file was written.
    ASSERT_EQ (state->saveUserPreset ("Eins", {}), juce::String());
    ASSERT_EQ (state->saveUserPreset ("Zwei", {}), juce::String());
    // Moves the current name off the two saved presets, so the final check can't pass without the
    // box having applied something.
    state->setParamsAndPreset (state->getParams(), "Natural Studio");
    auto& d = dashboard();

    int userIndex = -1;
    for (int i = 0; i < d.boxPresets.size() && userIndex < 0; ++i)
        if (! d.boxPresets[i].builtIn)
            userIndex = i;
    ASSERT_GE (userIndex, 0);
    // A copy, so the name and file stay at hand even if the page refills its list.
    const auto picked = d.boxPresets[userIndex];

    // The file goes away between filling the box and the user's choice: a fresh list would put
    // the other user preset (or nothing) under the same id.
    ASSERT_TRUE (picked.file.deleteFile());
    // Item ids are the list index plus one, because a ComboBox uses 0 for "nothing selected".
    d.presetBox.setSelectedId (userIndex + 1, juce::sendNotificationSync);
    EXPECT_EQ (state->getPresetName(), picked.name);
}

TEST_F (DashboardTest, PresetListIsReadAgainOnlyWhenNameOrFolderChange)
{
    auto& d = dashboard();
    // The marker exists just in the page's cached list; reading the presets again would overwrite
    // it, which makes a reload visible.
    d.boxPresets.getReference (0).description = "marker";

    d.knobs[0]->slider.setValue (70.0, juce::dontSendNotification);
    d.knobs[0]->slider.onValueChange(); // a knob step notifies paramsChanged
    state->updateParams ([] (ChainParams& p)
                         { p.input.gainDb = 3.0f; });
    EXPECT_EQ (d.boxPresets[0].description, "marker");

    ASSERT_EQ (state->saveUserPreset ("Neu", {}), juce::String()); // the folder changed
    d.refreshFromState();
    EXPECT_NE (d.boxPresets[0].description, "marker");
    bool listed = false;
    for (int i = 0; i < d.presetBox.getNumItems(); ++i)
        listed = listed || d.presetBox.getItemText (i) == "Neu";
    EXPECT_TRUE (listed);

    // A name no entry has is shown as text with nothing selected.
    state->setParamsAndPreset (state->getParams(), "Kalibriert");
    EXPECT_EQ (d.presetBox.getSelectedId(), 0);
    EXPECT_EQ (d.presetBox.getText(), "Kalibriert");
}

TEST_F (DashboardTest, TileColumnsSwitchAt1101)
{
    auto& d = dashboard();
    // Tile rows start at y 362 and are 82 px apart. At width 1100 the dropout tile is in the
    // fourth row (362 + 246 = 608), at 1101 in the second (444). The layout gets two rows shorter,
    // hence the difference of 2 * 82 = 164 between the two returned values.
    const int narrow = d.layoutContent (1100);
    EXPECT_EQ (d.tiles[DashboardPage::dropoutTile]->getY(), 362 + 82 * 3);
    EXPECT_EQ (d.tiles[DashboardPage::latencyTile]->getX(), 20);
    const int wide = d.layoutContent (1101);
    EXPECT_EQ (d.tiles[DashboardPage::dropoutTile]->getY(), 362 + 82);
    EXPECT_EQ (d.tiles[DashboardPage::latencyTile]->getY(), 362);
    EXPECT_EQ (narrow - wide, 164);
}

} // namespace
} // namespace tvx::ui::test
