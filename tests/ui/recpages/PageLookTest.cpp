// Both pages drawn at the main window's page size in both themes and languages: every button and
// switch text fits its control. With TVX_PAGE_RENDER_DIR set, the whole scrolled content of
// each variant is also written there as a PNG for a look by eye.

#include "engine/audio/AudioEngine.h"
#include "tests/ui/recpages/PageFixture.h"
#include "ui/pages/PresetsPage.h"
#include "ui/pages/RecordingPage.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

#include <cmath>

namespace tvx::ui::test
{
namespace
{
/** Texts of buttons and switches that do not fit, as "text (needed > available)". */
juce::StringArray cutTexts (juce::Component& root)
{
    juce::StringArray problems;
    // The lambda calls itself for the children, so it needs a named std::function; auto could not
    // be used inside its own initialiser. Capturing by reference lets every level add to the one
    // problems list.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        // A hidden component is left out together with everything below it. The root is exempt
        // because a JUCE component starts invisible and the test never shows the page, so without
        // the exception nothing would be measured.
        if (! c.isVisible() && &c != &root)
            return;
        if (auto* button = dynamic_cast<juce::TextButton*> (&c); button != nullptr && button->getButtonText().isNotEmpty())
        {
            // The width that matters is that of the translated text, so it is translated before
            // measuring. 16 pixels are kept free: a button 100 wide has 84 for its text, and a
            // text of 90 is reported as "(90 > 84)".
            const auto text = translateUi (button->getButtonText());
            const float needed = makeFont (14.0f, true).getStringWidthFloat (text);
            if (needed > (float) (button->getWidth() - 16))
                problems.add (text + " (" + juce::String (needed, 0) + " > " + juce::String (button->getWidth() - 16) + ")");
        }
        else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c); toggle != nullptr && toggle->getButtonText().isNotEmpty())
        {
            const auto text = translateUi (toggle->getButtonText());
            // Switches are measured in the regular weight and keep 44 pixels free, so one 200 wide
            // leaves 156 for its text.
            const float needed = makeFont (14.0f, false).getStringWidthFloat (text);
            if (needed > (float) (toggle->getWidth() - 44))
                problems.add (text + " (" + juce::String (needed, 0) + " > " + juce::String (toggle->getWidth() - 44) + ")");
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return problems;
}

class PageLookTest : public PageFixture
{
public:
    void SetUp() override
    {
        PageFixture::SetUp();
        folder = useRecordingsFolder();
        // Three seconds at 48 kHz, 144000 samples for each signal.
        std::vector<float> a (48000 * 3), b (48000 * 3);
        for (size_t i = 0; i < a.size(); ++i)
        {
            // The envelope swings between 0 and 1 at 0.7 Hz, about two swells in three seconds, so
            // the level rises and falls. With the factor 0.1 the 180 Hz tone stays within 0.1, and
            // the louder copy within 0.25.
            const float envelope = 0.5f + 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 0.7 * (double) i / 48000.0);
            a[i] = 0.1f * envelope * (float) std::sin (2.0 * 3.14159265358979 * 180.0 * (double) i / 48000.0);
            b[i] = 2.5f * a[i];
        }
        for (const char* stem : { "Aufnahme_2026-12-13_18-00-00", "Aufnahme_2026-12-13_18-05-12" })
        {
            // An empty string means the file was written. A failed ASSERT here ends SetUp, and
            // GoogleTest then skips the test body.
            ASSERT_EQ (recording::writeAudioFile (a, 48000.0, folder.getChildFile (juce::String (stem) + "_original.wav")), "");
            ASSERT_EQ (recording::writeAudioFile (b, 48000.0, folder.getChildFile (juce::String (stem) + "_bearbeitet.wav")), "");
        }
        juce::Array<AppRule> rules;
        rules.add ({ true, "discord", "Natural Studio" });
        rules.add ({ false, "obs", "Radio Host" });
        state->setAppRules (rules);
        state->setAppAutoSwitch (true);
    }

    void TearDown() override
    {
        // The theme is not tied to a page, so it goes back to light for whatever test runs next in
        // this process.
        setTheme (false, juce::Colours::transparentBlack);
        PageFixture::TearDown();
    }

    /** Lays the page out like the main window does and checks (and maybe writes) it. */
    void check (Page& page, const juce::String& name, TessavoxLookAndFeel& lookAndFeel)
    {
        page.setLookAndFeel (&lookAndFeel);
        page.setSize (1075, 860); // the page area of the 1320 x 860 window
        // One tick by hand brings the status texts up to date before they are measured and drawn.
        page.tick();
        const auto problems = cutTexts (page);
        EXPECT_TRUE (problems.isEmpty()) << name << ": " << problems.joinIntoString ("; ");

        const auto outFolder = juce::SystemStats::getEnvironmentVariable ("TVX_PAGE_RENDER_DIR", {});
        if (outFolder.isNotEmpty())
        {
            // The snapshot is taken of the content component, not the page, so parts scrolled out
            // of view are in the picture too.
            const auto image = page.content.createComponentSnapshot (page.content.getLocalBounds(), true, 1.0f);
            juce::File out (outFolder);
            out.createDirectory();
            // juce::FileOutputStream appends to an existing file, so the picture of an earlier run
            // has to go first.
            out.getChildFile (name + ".png").deleteFile();
            juce::FileOutputStream stream (out.getChildFile (name + ".png"));
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
        // Detached while the look and feel still exists; JUCE asserts when one is destroyed with
        // components still referring to it.
        page.setLookAndFeel (nullptr);
    }

    juce::File folder;
};
} // namespace

TEST_F (PageLookTest, TextsFitInBothThemesAndLanguages)
{
    for (const bool dark : { false, true })
        for (const char* language : { "de", "en" })
        {
            // Theme and language are set before the look and feel and the pages are built, and
            // each variant gets new ones, so nothing is carried over from the previous round. Two
            // themes, two languages and two pages make eight checks.
            setTheme (dark, juce::Colours::transparentBlack);
            setUiLanguage (language);
            TessavoxLookAndFeel lookAndFeel;
            lookAndFeel.applyPaletteColours();
            const juce::String suffix = juce::String ("-") + (dark ? "dark" : "light") + "-" + language;

            RecordingPage recordingPage (*state, recordingEffects());
            recordingPage.recordingsList.selectRow (0);
            check (recordingPage, "aufnahme" + suffix, lookAndFeel);

            PresetsPage presetsPage (*state, recordingEffects());
            presetsPage.presetList.selectRow (2);
            check (presetsPage, "presets" + suffix, lookAndFeel);
        }
}
} // namespace tvx::ui::test
