// Settings page: language, theme and accent store their key and post exactly one rebuild, never
// inside the handler; rate and buffer; device type; folders, autostart, the colour chooser's
// handler outliving the page, and the about line.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "ui/SettingsPage.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace tvx::ui::test
{
namespace
{

class SettingsTest : public MainPagesTest
{
public:
    SettingsPage& settingsPage()
    {
        rebuildUiAsync = [this]
        { ++rebuilds; };
        auto& s = make<SettingsPage>();
        s.openFolder = [this] (const juce::File& folder)
        {
            opened.add (folder.getFullPathName());
            return true;
        };
        s.setAutostartOn = [this] (bool on)
        { autostart.push_back (on); };
        return s;
    }

    int rebuilds = 0;
    juce::StringArray opened;
    std::vector<bool> autostart;
};

TEST_F (SettingsTest, LanguageThemeAndAccentRebuildOnceAfterTheHandler)
{
    auto& s = settingsPage();
    EXPECT_EQ (rebuilds, 0); // building the page changes nothing

    s.languageBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (settings().getValue ("language"), "en");
    EXPECT_TRUE (isUiEnglish());
    EXPECT_EQ (rebuilds, 0);
    runPosted();
    EXPECT_EQ (rebuilds, 1);

    s.languageBox.setSelectedId (1, juce::sendNotificationSync);
    runPosted();
    EXPECT_EQ (settings().getValue ("language"), "de");
    EXPECT_EQ (rebuilds, 2);

    s.themeBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (settings().getValue ("theme"), "system");
    EXPECT_EQ (rebuilds, 2);
    runPosted();
    EXPECT_EQ (rebuilds, 3);
    s.themeBox.setSelectedId (2, juce::sendNotificationSync);
    runPosted();
    EXPECT_EQ (settings().getValue ("theme"), "dark");
    EXPECT_EQ (rebuilds, 4);

    // Swatch ff16a34a: stored as #16A34A, only from the posted message.
    SettingsPage::Swatch* green = nullptr;
    for (auto* swatch : s.swatches)
        if (swatch->colour == juce::Colour (0xff16a34a))
            green = swatch;
    ASSERT_NE (green, nullptr);
    green->onClick();
    EXPECT_EQ (settings().getValue ("accentColour"), juce::String());
    EXPECT_EQ (rebuilds, 4);
    runPosted();
    EXPECT_EQ (settings().getValue ("accentColour"), "#16A34A");
    EXPECT_EQ (rebuilds, 5);

    // A new page (as after the rebuild) rings that swatch; "Standard" clears the accent.
    auto& rebuilt = settingsPage();
    int selected = 0;
    for (auto* swatch : rebuilt.swatches)
        selected += swatch->selected ? 1 : 0;
    EXPECT_EQ (selected, 1);
    rebuilt.defaultAccentButton.onClick();
    runPosted();
    EXPECT_EQ (settings().getValue ("accentColour"), juce::String());
    EXPECT_EQ (rebuilds, 6);
}

TEST_F (SettingsTest, ColourChooserAppliesAfterThePageIsGone)
{
    auto& s = settingsPage();
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace);
    selector->setCurrentColour (juce::Colour (0xff6d4aff));
    SettingsPage::watchColourSelector (*state, *selector);
    selector->setCurrentColour (juce::Colour (0xff2f7cf6)); // the user's pick, not yet delivered
    juce::ignoreUnused (s);
    page.reset(); // the window was rebuilt while the box was open
    selector.reset(); // the user closes the box
    EXPECT_EQ (settings().getValue ("accentColour"), juce::String());
    runPosted();
    EXPECT_EQ (settings().getValue ("accentColour"), "#2F7CF6");
    EXPECT_EQ (rebuilds, 1);
}

TEST_F (SettingsTest, RateAndBufferStoreOnlyAsAPair)
{
    settings().setValue ("sampleRate", 22050.0);
    state->setSampleRateAndBufferSize (22050.0, 256);
    auto& s = settingsPage();
    EXPECT_EQ (s.sampleRateBox.getSelectedId(), 0);
    EXPECT_EQ (s.bufferSizeBox.getSelectedId(), 256);

    s.bufferSizeBox.setSelectedId (480, juce::sendNotificationSync);
    EXPECT_NE (settings().getIntValue ("bufferSize"), 480);

    s.sampleRateBox.setSelectedId (48000, juce::sendNotificationSync);
    EXPECT_EQ (settings().getDoubleValue ("sampleRate"), 48000.0);
    EXPECT_EQ (settings().getIntValue ("bufferSize"), 480);
    EXPECT_EQ (engine->requestedSampleRate, 48000.0);
    EXPECT_EQ (engine->requestedBufferSize, 480);
    EXPECT_EQ (s.bufferSizeBox.getItemText (2), "480 Samples (10,0 ms bei 48 kHz)");

    // A device type change shows what the engine kept.
    s.sampleRateBox.setSelectedId (96000, juce::dontSendNotification);
    s.deviceTypeBox.setSelectedItemIndex (0, juce::dontSendNotification);
    s.deviceTypeBox.onChange();
    EXPECT_EQ (settings().getValue ("deviceType"), "PulseAudio");
    EXPECT_EQ (s.sampleRateBox.getSelectedId(), 48000);
    EXPECT_EQ (s.deviceTypeBox.getText(), "PulseAudio");
}

TEST_F (SettingsTest, FoldersAutostartTrayAndAbout)
{
    auto& s = settingsPage();
    s.dataFolderButton.onClick();
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], getAppDataFolder().getFullPathName());

    s.logFolderButton.onClick(); // no file logger: nothing
    EXPECT_EQ (opened.size(), 1);
    auto logFolder = root.getChildFile ("logs $(touch pwned)");
    logFolder.createDirectory();
    juce::FileLogger logger (logFolder.getChildFile ("tessavox.log"), "test");
    juce::Logger::setCurrentLogger (&logger);
    s.logFolderButton.onClick();
    juce::Logger::setCurrentLogger (nullptr);
    ASSERT_EQ (opened.size(), 2);
    EXPECT_EQ (opened[1], logFolder.getFullPathName());

    click (s.autostartToggle);
    click (s.autostartToggle);
    EXPECT_EQ (autostart, (std::vector<bool> { true, false }));
    click (s.closeToTrayToggle);
    EXPECT_EQ (state->getCloseToTray(), s.closeToTrayToggle.getToggleState());

    EXPECT_EQ (SettingsPage::aboutText ("1.1.4"), utf8 ("Tessavox Pro  ·  1.1.4  ·  Audio wird nur lokal auf diesem PC verarbeitet"));
    setUiLanguage ("en");
    EXPECT_EQ (translateUi (SettingsPage::aboutText ("1.1.4")), utf8 ("Tessavox Pro  ·  1.1.4  ·  audio is processed only on this PC"));
    EXPECT_EQ (translateUi (s.autostartToggle.getButtonText()), "Start at login (in the tray)");
    EXPECT_EQ (translateUi (s.themeBox.getItemText (2)), "Same as the system (automatic)");

    state->setUiMode (2);
    EXPECT_EQ (s.uiModeBox.getSelectedId(), 3);
}

// After a restore the message asks for the restart and names, in both languages, the first ten
// things the backup held that were not taken (the log has all of them).
TEST_F (SettingsTest, TheRestoreMessageNamesWhatWasLeftOut)
{
    EXPECT_EQ (SettingsPage::restoredText ({}), "Wiederhergestellt. Bitte Tessavox Pro neu starten.");
    juce::StringArray leftOut { "junk", "Preset: Bass" };
    for (int i = 0; i < 10; ++i)
        leftOut.add ("k" + juce::String (i));
    const auto text = SettingsPage::restoredText (leftOut);
    EXPECT_EQ (text, utf8 ("Wiederhergestellt. Bitte Tessavox Pro neu starten.\nNicht übernommen (unbekannt, zu groß oder zu viele): "
                           "junk, Preset: Bass, k0, k1, k2, k3, k4, k5, k6, k7, … +2"));
    setUiLanguage ("en");
    EXPECT_EQ (translateUi (text), utf8 ("Restored. Please restart Tessavox Pro.\nNot taken (unknown, too large or too many): "
                                         "junk, Preset: Bass, k0, k1, k2, k3, k4, k5, k6, k7, … +2"));
}

} // namespace
} // namespace tvx::ui::test
