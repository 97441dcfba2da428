// Devices page: the lists from the fake device type, a rescan that never touches the stored
// monitor, the device and monitor lines, and the test capture's completion and failures.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "ui/DevicesPage.h"

#include <cmath>

namespace tvx::ui::test
{
namespace
{

// Builds a devices page over the fixture's fake devices and compares its combos, labels and
// buttons with the stored settings and the engine's flags. A test changes `status`, the settings
// or the fake world, lets the page react through `tick()`, a button handler or the message loop,
// and then reads the controls. The page asks for `status` anew through a callback, so a change
// shows only after the next `tick()`. List changes of the fake world arrive as posted messages,
// which is why `runPosted()` stands between such a change and its check.
class DevicesTest : public MainPagesTest
{
public:
    // Replaces the page's status source once the page is built. `make()` destroys the page it held
    // before, so a second call in one test leaves the first reference dangling.
    DevicesPage& devices()
    {
        auto& d = make<DevicesPage>();
        d.engineStatus = [this]
        { return status; };
        return d;
    }

    // Reads the entries in list order. Ids are appended to `ids` without clearing it, so the
    // caller passes an empty vector.
    static juce::StringArray items (juce::ComboBox& box, std::vector<int>* ids = nullptr)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            texts.add (box.getItemText (i));
            if (ids != nullptr)
                ids->push_back (box.getItemId (i));
        }
        return texts;
    }

    /** The headphones' name as the fixture's fake device type reports it. */
    juce::String headphonesName() const { return world.endpoints[4].name; }

    EngineStatus status = goodStatus();
};

TEST_F (DevicesTest, ListsSkipTheCableAndKeepIds)
{
    // Has to happen before the page is built, so that the page starts without a stored monitor.
    settings().removeValue ("monitorDevice");
    auto& d = devices();

    std::vector<int> micIds, monitorIds;
    EXPECT_EQ (items (d.micCombo, &micIds).joinIntoString ("|"), "Mikrofon (USB Audio)|Headset Mic");
    // Ids start at 1 because a JUCE combo box uses 0 for "nothing selected".
    EXPECT_EQ (micIds, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (items (d.monitorCombo, &monitorIds).joinIntoString ("|"), "Lautsprecher (Realtek)|" + headphonesName());
    EXPECT_EQ (monitorIds, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (d.micCombo.getText(), settings().getValue ("inputDevice"));

    // No monitor stored: the placeholder shows, nothing is selected.
    EXPECT_EQ (d.monitorCombo.getSelectedId(), 0);
    EXPECT_EQ (d.monitorCombo.getText(), juce::String());
    EXPECT_EQ (d.monitorCombo.getTextWhenNothingSelected(), utf8 ("Kopfhörer wählen ..."));
}

TEST_F (DevicesTest, RescanNeverChangesTheStoredMonitor)
{
    const auto headphones = headphonesName();
    state->setMonitorDevice (headphones);
    auto& d = devices();
    EXPECT_EQ (d.monitorCombo.getText(), headphones);

    // Headphones unplugged at the moment of the rescan: the choice stays stored and shown, and
    // no monitor device is opened by the rescan.
    world.setPresent (headphones, false, false);
    runPosted();
    // Read after the unplugging has been delivered, so that only opens made by the rescan itself
    // can raise the count.
    const int opensBefore = world.opens;
    d.rescanButton.onClick();
    runPosted();
    EXPECT_EQ (settings().getValue ("monitorDevice"), headphones);
    EXPECT_EQ (d.monitorCombo.getText(), headphones);
    EXPECT_EQ (world.opens, opensBefore);

    world.setPresent (headphones, false, true);
    runPosted();
    // The count is taken again because the return of the headphones may itself open a device; the
    // rescan must add nothing to it.
    const int opensPresent = world.opens;
    d.rescanButton.onClick();
    runPosted();
    EXPECT_EQ (settings().getValue ("monitorDevice"), headphones);
    EXPECT_EQ (world.opens, opensPresent);
}

TEST_F (DevicesTest, DeviceAndMonitorLines)
{
    auto& d = devices();
    d.tick();
    EXPECT_TRUE (d.deviceInfoLabel.getText().contains (utf8 ("48000 Hz · 1 Kanal (Mono) · Treiber 24 Bit"))) << d.deviceInfoLabel.getText();
    status.inputChannels = 2;
    d.tick();
    EXPECT_TRUE (d.deviceInfoLabel.getText().contains (utf8 ("48000 Hz · 2 Kanäle · Treiber"))) << d.deviceInfoLabel.getText();
    status.inputOpen = false;
    // An input error replaces the whole line: the check below is for equality, while the ones
    // above only look for a part.
    status.inputError = "Kaputt";
    d.tick();
    EXPECT_EQ (d.deviceInfoLabel.getText(), "Fehler: Kaputt");

    settings().setValue ("monitorDevice", "Lautsprecher (Realtek)");
    // Only the flag is set, no monitor device is opened. The warning then depends on the flag and
    // the stored name.
    engine->monitoring = true;
    d.tick();
    EXPECT_TRUE (d.monitorStatusLabel.getText().contains ("Achtung"));
    EXPECT_EQ (d.monitorStatusLabel.findColour (juce::Label::textColourId), Palette::warning);
    // Monitoring stays on and only the name changes, so the colour must follow the kind of device
    // stored.
    settings().setValue ("monitorDevice", utf8 ("Kopfhörer (Realtek)"));
    d.tick();
    EXPECT_EQ (d.monitorStatusLabel.findColour (juce::Label::textColourId), Palette::textSecondary);
    engine->monitoring = false;
}

TEST_F (DevicesTest, CaptureMatchesLoudnessWithin24Db)
{
    auto& d = devices();
    std::vector<float> captured (48000);
    // One second at 48 kHz with a peak of 0.01. Raised by 30 dB (a factor of about 31.6) it peaks
    // near 0.32, still below full scale.
    for (size_t i = 0; i < captured.size(); ++i)
        captured[i] = 0.01f * std::sin (0.05f * (float) i);
    // Stands in for the real processing with a fixed gain, so the loudness difference is known to
    // be 30 dB.
    d.renderProcessed = [] (const std::vector<float>& in, double)
    {
        auto out = in;
        for (auto& x : out)
            x *= std::pow (10.0f, 30.0f / 20.0f);
        return out;
    };
    d.finishCapture (captured, 48000.0);
    // Matching would take 30 dB, but the gain stops at 24 dB: 10^(24/20) is about 15.85 instead of
    // 31.6. The other side keeps a gain of 1.
    EXPECT_NEAR (engine->playbackGainA.load(), std::pow (10.0f, 24.0f / 20.0f), 1e-3f);
    EXPECT_EQ (engine->playbackGainB.load(), 1.0f);
    EXPECT_EQ (engine->playbackMode.load(), 1);
    EXPECT_TRUE (d.playAButton.isEnabled());
    EXPECT_TRUE (d.testButton.isEnabled());
    EXPECT_TRUE (d.testStatusLabel.getText().startsWith ("Fertig"));
}

TEST_F (DevicesTest, CaptureFailuresShowAnErrorAndFreeTheButton)
{
    auto& d = devices();

    // Nothing captured: the engine's capture ended empty.
    d.captureRunning = true;
    // Sets by hand the state a click leaves behind. The engine is not capturing, so the tick finds
    // a capture that ended without samples.
    d.testButton.setEnabled (false);
    d.tick();
    EXPECT_FALSE (d.captureRunning);
    EXPECT_TRUE (d.testButton.isEnabled());
    EXPECT_TRUE (d.testStatusLabel.getText().startsWith ("Testaufnahme fehlgeschlagen")) << d.testStatusLabel.getText();
    EXPECT_FALSE (d.playAButton.isEnabled());

    // A rate of 0.
    d.finishCapture (std::vector<float> (1000, 0.1f), 0.0);
    // The 1000 samples are there, so the rate alone makes this fail, and the text must name it.
    EXPECT_TRUE (d.testStatusLabel.getText().contains ("Abtastrate")) << d.testStatusLabel.getText();
    EXPECT_FALSE (d.playAButton.isEnabled());

    // The microphone goes away mid-capture.
    d.testButton.onClick();
    EXPECT_TRUE (d.captureRunning);
    EXPECT_FALSE (d.testButton.isEnabled());
    EXPECT_TRUE (engine->capturing.load());
    d.tick();
    EXPECT_TRUE (d.testStatusLabel.getText().startsWith (utf8 ("Aufnahme läuft")));
    status.inputOpen = false;
    status.inputLost = true;
    d.tick();
    EXPECT_FALSE (d.captureRunning);
    EXPECT_TRUE (d.testButton.isEnabled());
    // The tick must also stop the engine's capture, not just reset the page's own flag.
    EXPECT_FALSE (engine->capturing.load());
    EXPECT_TRUE (d.testStatusLabel.getText().startsWith ("Testaufnahme abgebrochen")) << d.testStatusLabel.getText();

    // Without a microphone the test does not start.
    d.testButton.onClick();
    EXPECT_FALSE (d.captureRunning);
    // `status` still says that the input is closed, so the click ends before any capture starts.
    EXPECT_EQ (d.testStatusLabel.getText(), "Kein Mikrofon aktiv.");
}

TEST_F (DevicesTest, BoundControlsAndMicrophoneListWidth)
{
    auto& d = devices();
    // The item id is one above the stored channel: id 3 gives channel 2. The synchronous
    // notification runs the handler before the next line reads the parameters.
    d.channelCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (state->getParams().input.channel, 2);
    click (d.muteToggle);
    EXPECT_TRUE (state->getParams().input.mute);

    d.layoutContent (861);
    // Kept in a local because the next layout resizes the same combo box.
    const int narrow = d.micCombo.getWidth();
    d.layoutContent (862);
    EXPECT_EQ (d.micCombo.getWidth(), 440);
    // 861 - 40 - 32 - 170 - 180 is 439. One pixel more gives 440 by the same sum, so the width
    // does not jump between the two layouts.
    EXPECT_EQ (narrow, 861 - 40 - 32 - 170 - 180);
}

} // namespace
} // namespace tvx::ui::test
