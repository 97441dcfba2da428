// Renders every widget of the toolkit into one picture per theme and language, so a person can
// look at them (build/tests/gallery/*.png), and checks the layout for the faults a picture shows.
#include "tests/ui/widgets/LookAndFeelFixture.h"

#include "engine/core/Calibration.h"
#include "ui/widgets/CompCurveView.h"
#include "ui/widgets/ResultViews.h"
#include "ui/widgets/SectionLayout.h"
#include "ui/widgets/SpectrumViews.h"
#include "ui/widgets/TessavoxLookAndFeel.h"
#include "ui/widgets/Widgets.h"

#include <cmath>

namespace tvx::ui
{
namespace
{
using test::GuiTest;
using test::LookAndFeelGuiTest;

// Builds a repeatable test signal: the twelve lowest multiples of 140 Hz (up to 1680 Hz), each at
// 1/h of the strength, plus a little noise, swelling and fading together. The same seed gives the
// same samples, so pictures of two runs can be compared.
std::vector<float> voiceLike (size_t n, double rate, float level, unsigned seed)
{
    juce::Random random ((juce::int64) seed);
    std::vector<float> samples (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        // Runs between 0 and 1 at 1.3 Hz: 0.5 at the start, full at about 0.19 s, silent at about
        // 0.58 s. A block much shorter than that catches only part of one swell.
        const double envelope = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * t);
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * 140.0 * h * t) / h;
        // The sum of 1/h up to 12 is about 3.1, so the bracket stays below 0.25 * 3.1 + 0.01,
        // about 0.79. With level 0.5 no sample passes 0.4, which leaves room for the gain applied
        // later.
        samples[i] = (float) (level * envelope * (0.25 * v + 0.02 * (random.nextFloat() - 0.5)));
    }
    return samples;
}

/** Every widget once, laid out as a page would lay it out. */
class Gallery : public juce::Component
{
public:
    // Fills each widget with fixed values, so that a picture changes only when drawing, theme or
    // language does. The sections get addresses of members of this object, which stays their
    // owner. Texts with umlauts go through fromUTF8, because a plain juce::String literal must be
    // ASCII.
    Gallery()
        : levels ("Mikrofon", juce::String::fromUTF8 ("Verbindung verloren. Sobald das Gerät wieder angeschlossen ist, wird automatisch neu verbunden."), true), tone ("Smarte Klangregler", "Threshold, Ratio und Makeup gemeinsam", false), controls (juce::String::fromUTF8 ("Mikrofon & Geräte"), "", false), views ("Rauschen & Klang", "", false), results ("Auto-Kalibrierung", "", false), gain ("Gain", -12.0, 12.0, 0.1, " dB", 0.0, 1, false), frequency ("Frequenz", 20.0, 20000.0, 1.0, "", 1000.0, 0, true), ratio ("Ratio", 1.0, 20.0, 0.1, ":1", 4.0, 1, false), presetCaption ("Preset", &presetBox), headphonesCaption ("Monitoring", &headphonesBox), cableCaption ("Virtuelles Mikrofon", &cableBox), chosenCaption ("Eingang", &chosenBox), inputMeter ("Eingang", LevelMeter::levelKind), outputMeter ("Ausgang", LevelMeter::levelKind), reductionMeter ("GR", LevelMeter::reductionKind), micTile ("Mikrofon"), cableTile ("Virtuelles Mikrofon")
    {
        gain.slider.setValue (-4.5);
        frequency.slider.setValue (2500.0);
        ratio.slider.setValue (3.0);
        tone.addItem (&gain, 110);
        tone.addItem (&frequency, 110);
        tone.addItem (&ratio, 110);
        compView.params.thresholdDb = -24.0f;
        compView.inputDb = -18.0f;
        // Setting the pointer does not make the curve a child of the section; addAndMakeVisible
        // below does, and without a parent it would not be painted. The other side and full-width
        // components follow the same two steps.
        tone.sideComponent = &compView;
        tone.sideWidth = 230;
        tone.addAndMakeVisible (compView);

        presetBox.setTextWhenNothingSelected (juce::String::fromUTF8 ("Preset wählen ..."));
        headphonesBox.setTextWhenNothingSelected (juce::String::fromUTF8 ("Kopfhörer wählen ..."));
        cableBox.setTextWhenNothingSelected ("Kein virtuelles Kabel gefunden");
        chosenBox.addItem ("Mikrofon", 1);
        // Ids start at 1 because JUCE keeps 0 for "nothing selected". The three boxes above stay
        // empty on purpose, so that their placeholders are drawn.
        chosenBox.setSelectedId (1, juce::dontSendNotification);
        controls.addItem (&presetCaption, 220);
        controls.addItem (&headphonesCaption, 220);
        controls.addItem (&cableCaption, 260);
        controls.addItem (&chosenCaption, 200);
        saveButton.setButtonText ("Speichern");
        applyButton.setButtonText (juce::String::fromUTF8 ("Übernehmen"));
        // The three buttons show three states: plain, switched on and disabled. The switches below
        // do the same with on, off, and on but disabled.
        applyButton.setClickingTogglesState (true);
        applyButton.setToggleState (true, juce::dontSendNotification);
        cancelButton.setButtonText ("Abbrechen");
        cancelButton.setEnabled (false);
        muteSwitch.setButtonText ("Stumm");
        // Must stay on: the test looks for the accent colour inside this switch.
        muteSwitch.setToggleState (true, juce::dontSendNotification);
        offSwitch.setButtonText (juce::String::fromUTF8 ("Rauschunterdrückung"));
        disabledSwitch.setButtonText ("Equalizer");
        disabledSwitch.setToggleState (true, juce::dontSendNotification);
        disabledSwitch.setEnabled (false);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.6);
        for (auto* c : std::initializer_list<juce::Component*> { &saveButton, &applyButton, &cancelButton })
            controls.addItem (c, 130);
        controls.addItem (&muteSwitch, 130);
        controls.addItem (&offSwitch, 230);
        controls.addItem (&disabledSwitch, 150);
        controls.addItem (&slider, 200);

        inputMeter.setLevels (-18.0f, -3.0f);
        inputMeter.setLevels (-18.0f, 0.0f);
        outputMeter.setLevels (-9.0f, -6.0f);
        reductionMeter.setReduction (-7.5f);
        micTile.setStatus ("Sprache erkannt", Palette::success);
        cableTile.setStatus ("Kein virtuelles Kabel gefunden", Palette::danger);
        activation.setState (-30.0f, -45.0f, true, true);
        levels.addItem (&inputMeter, 48);
        levels.addItem (&outputMeter, 48);
        levels.addItem (&reductionMeter, 40);
        levels.addItem (&micTile, 200);
        levels.addItem (&cableTile, 240);
        levels.fullWidthComponent = &activation;
        levels.fullWidthHeight = 60;
        levels.addAndMakeVisible (activation);

        const double rate = 48000.0;
        // update() below takes bare pointers without a length, so both buffers are made fftSize
        // samples long.
        const auto original = voiceLike (SpectrumAnalyser::fftSize, rate, 0.5f, 1);
        auto processed = original;
        // A factor of 1.6 is about +4.1 dB, enough to tell the processed signal from the original.
        for (auto& s : processed)
            s *= 1.6f;
        for (int i = 0; i < 3; ++i)
            analyser.update (original.data(), processed.data(), rate);
        // The view keeps a pointer to the analyser. The analyser is declared before the view, so
        // it is destroyed after it.
        spectrum.analyser = &analyser;
        spectrum.mode = 1;
        views.fullWidthComponent = &spectrum;
        views.fullWidthHeight = 180;
        views.addAndMakeVisible (spectrum);
        // Three seconds at 48 kHz are 144000 samples, nearly four swells of the envelope. Seed 2
        // gives other noise than the block above.
        const auto recording = voiceLike ((size_t) (rate * 3.0), rate, 0.4f, 2);
        auto recordingB = recording;
        // Soft saturation: quiet samples are nearly doubled (0.1 becomes 0.197), louder ones less
        // (0.3 becomes 0.537), and nothing reaches 1. The second track so differs from the first
        // in shape, not only in height.
        for (auto& s : recordingB)
            s = std::tanh (2.0f * s);
        waveform.setTracks (recording, recordingB);
        waveform.playhead = 0.4;
        waveform.selectionStart = 0.55;
        waveform.selectionEnd = 0.7;
        views.sideComponent = &waveform;
        // The waveform does not keep this width of 1: resized() gives it its final bounds under
        // the spectrum. The same goes for the improvement view in the results section.
        views.sideWidth = 1;
        views.addAndMakeVisible (waveform);

        const auto& centres = calibration::bandCentres();
        std::vector<float> frequencies (centres.begin(), centres.end()), before, target, after;
        for (size_t i = 0; i < frequencies.size(); ++i)
        {
            // Distance from 1 kHz in octaves, so the curves below are straight lines on a
            // logarithmic axis. At 8000 Hz it is 3: before = -9 - 14 + 2 = -21, target = -3, after
            // = -3.1. At 1000 Hz it is 0, giving 2, 0 and 0.5. The frequencies must be above zero.
            const float octave = std::log2 (frequencies[i] / 1000.0f);
            before.push_back (-3.0f * octave - (frequencies[i] > 5000.0f ? 14.0f : 0.0f) + 2.0f);
            target.push_back (-1.0f * octave);
            after.push_back (-1.2f * octave + 0.5f);
        }
        toneView.setData (frequencies, before, target, after, 6000.0f);
        // The last row holds the odd cases: a word in place of a number, and the values 0 and 1.4,
        // outside the span of the other rows.
        improvement.rows = { { "Rauschboden", "-52,0 dB", "-78,5 dB", 0.55f, 0.9f },
                             { "Pegel", "-28,0 dB", "-16,0 dB", 0.3f, 0.85f },
                             { "Ausgang", "-40,0 dB", "stumm", 0.0f, 1.4f } };
        results.fullWidthComponent = &toneView;
        results.fullWidthHeight = 260;
        results.addAndMakeVisible (toneView);
        results.sideComponent = &improvement;
        results.sideWidth = 1;
        results.addAndMakeVisible (improvement);

        for (auto* section : sections())
            addAndMakeVisible (section);
    }

    std::vector<Section*> sections() { return { &levels, &tone, &controls, &views, &results }; }

    // Covers the ground between the cards, which would otherwise stay transparent in the snapshot.
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    // Stacks the first three cards, then places the last two from the returned bottom edge.
    // setBounds runs a section's own layout at once, so the waveform and the improvement view are
    // placed after their section, or that layout could move them again.
    void resized() override
    {
        const int bottom = layoutSectionCards ({ &levels, &tone, &controls }, getWidth(), 16);
        views.setBounds (20, bottom, getWidth() - 40, 52 + 188 + 140);
        // 188 is the spectrum's height of 180 plus a gap of 8. The waveform ends at 240 + 130 =
        // 370 inside a card 380 high, and its width leaves 16 pixels at either side. Change
        // fullWidthHeight and these sums together.
        waveform.setBounds (16, 52 + 188, getWidth() - 72, 130);
        results.setBounds (20, views.getBottom() + 16, getWidth() - 40, 52 + 268 + 170);
        improvement.setBounds (16, 52 + 268, getWidth() - 72, 165);
    }

    int preferredHeight (int width)
    {
        // The height of 2000 does not influence the result, since resized() reads only the width.
        // The call leaves the component 2000 high, so the caller must set the final size
        // afterwards.
        setSize (width, 2000);
        return results.getBottom() + 20;
    }

    // The sections come first so that they are destroyed last, after the widgets they point to
    // have left them. The combo boxes stand before the captions, which receive their addresses in
    // the constructor.
    Section levels, tone, controls, views, results;
    Knob gain, frequency, ratio;
    juce::ComboBox presetBox, headphonesBox, cableBox, chosenBox;
    LabeledControl presetCaption, headphonesCaption, cableCaption, chosenCaption;
    juce::TextButton saveButton, applyButton, cancelButton;
    juce::ToggleButton muteSwitch, offSwitch, disabledSwitch;
    juce::Slider slider;
    LevelMeter inputMeter, outputMeter, reductionMeter;
    StatusTile micTile, cableTile;
    ActivationMeter activation;
    SpectrumAnalyser analyser;
    SpectrumView spectrum;
    WaveformView waveform;
    CompCurveView compView;
    ToneBalanceView toneView;
    ImprovementView improvement;
};

/** A visible child of zero or negative size, or one that leaves its parent. */
void expectSoundLayout (juce::Component& parent, const juce::String& path)
{
    for (auto* child : parent.getChildren())
    {
        // Skipping a component skips its whole subtree too, so nothing inside a hidden child is
        // checked.
        if (! child->isVisible() || dynamic_cast<juce::Label*> (child) != nullptr)
            continue; // a label inside a slider or combo box is JUCE's
        // Many widgets have no name, so the dynamic type is added to make a failure traceable.
        const auto where = path + "/" + child->getName() + juce::String (typeid (*child).name());
        EXPECT_GT (child->getWidth(), 0) << where;
        EXPECT_GT (child->getHeight(), 0) << where;
        // Both rectangles are in the parent's coordinates, and touching edges count as inside: a
        // child 100 wide at x = 0 fits a parent 100 wide, at x = 1 it fails. EXPECT lets one run
        // report all faults.
        EXPECT_TRUE (parent.getLocalBounds().contains (child->getBounds())) << where << " " << child->getBounds().toString()
                                                                            << " in " << parent.getLocalBounds().toString();
        expectSoundLayout (*child, where);
    }
}

class GalleryTest : public LookAndFeelGuiTest
{
protected:
    static juce::File galleryFolder()
    {
        // Taken from the executable's place, so the pictures land there whatever the working
        // directory is.
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("gallery");
    }
};

TEST_F (GalleryTest, RendersInBothThemesAndLanguages)
{
    const auto folder = galleryFolder();
    ASSERT_TRUE (folder.createDirectory());
    for (bool dark : { false, true })
    {
        for (const char* language : { "de", "en" })
        {
            // The order matters: the theme is set before the look and feel takes over its colours,
            // and both before the widgets are built.
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            setUiLanguage (language);

            Gallery gallery; // created after the theme, as the rebuilt main window is
            // preferredHeight() runs first and lays everything out at this width; setSize then
            // trims the height, so the layout check and the picture see the final size.
            gallery.setSize (1180, gallery.preferredHeight (1180));
            expectSoundLayout (gallery, "gallery");

            // At scale 1 a pixel of the picture equals a point of the gallery, which the colour
            // probes below rely on.
            const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);
            const auto file = folder.getChildFile (juce::String ("widgets-") + (dark ? "dark" : "light") + "-" + language + ".png");
            // juce::FileOutputStream appends to an existing file, so an old picture would stay in
            // front of the new one.
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (image, out));

            // Two cards at twice the size, for a closer look at small text.
            for (auto* card : { static_cast<juce::Component*> (&gallery.levels), static_cast<juce::Component*> (&gallery.tone) })
            {
                const auto detail = card->createComponentSnapshot (card->getLocalBounds(), true, 2.0f);
                // Gives names such as widgets-dark-de-meters.png and widgets-dark-de-knobs.png.
                const auto detailFile = file.getSiblingFile (file.getFileNameWithoutExtension() + "-"
                                                             + juce::String (card == &gallery.levels ? "meters" : "knobs") + ".png");
                detailFile.deleteFile();
                juce::FileOutputStream detailOut (detailFile);
                ASSERT_TRUE (png.writeImageToStream (detail, detailOut));
            }

            // Probes: the card is drawn in the card colour, the switched-on switch in the accent.
            const auto cardPoint = gallery.tone.getBounds().getTopLeft() + juce::Point<int> (8, 30);
            EXPECT_EQ (image.getPixelAt (cardPoint.x, cardPoint.y), Palette::card);
            // The switch lies inside a card, so its own bounds are not in gallery coordinates; the
            // difference of the two screen positions is. The colours are compared exactly, so the
            // point must hit a flat area, away from smoothed edges.
            const auto switchPoint = gallery.muteSwitch.getScreenPosition() - gallery.getScreenPosition()
                                     + juce::Point<int> (10, gallery.muteSwitch.getHeight() / 2);
            EXPECT_EQ (image.getPixelAt (switchPoint.x, switchPoint.y), Palette::accent) << language << dark;
        }
    }
}

TEST_F (GalleryTest, ComboPlaceholdersAreDrawnInEnglish)
{
    juce::ComboBox box;
    box.setSize (260, 30);
    // Sets language and placeholder afresh at each call. Two calls in one expression may therefore
    // run in either order without changing the outcome.
    const auto render = [&] (const char* language, const juce::String& placeholder)
    {
        setUiLanguage (language);
        box.setTextWhenNothingSelected (placeholder);
        return box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        // Both pictures come from the same box and so have the same size; the first differing
        // pixel ends the search.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    for (const juce::String german : { juce::String::fromUTF8 ("Preset wählen ..."), juce::String::fromUTF8 ("Kopfhörer wählen ..."), juce::String ("Kein virtuelles Kabel gefunden") })
    {
        const auto english = translateUi (german);
        setUiLanguage ("en");
        const auto englishText = translateUi (german);
        // Without a real translation both placeholders would be the same text, and the comparison
        // of pictures would prove nothing.
        EXPECT_NE (englishText, german);
        // The English picture of the German placeholder equals the picture of the English text.
        EXPECT_TRUE (same (render ("en", german), render ("de", englishText))) << german;
        // The counter-check: a box that drew no placeholder at all would pass the line above but
        // fails here.
        EXPECT_FALSE (same (render ("de", german), render ("de", englishText))) << german;
        (void) english;
    }
}

TEST_F (GalleryTest, EveryGermanTextOfTheWidgetsHasAnEnglishForm)
{
    setUiLanguage ("en");
    // The list is kept by hand, so a text changed in a widget must be changed here too. A text
    // that reads the same in both languages cannot stand in it, as the check below would fail.
    const char* texts[] = { "Aktiv", "bearbeitet", "B  Bearbeitet", "MIKRO OFFEN", "stumm (unter Schwelle)",
                            "Sprachaktivierung aus – Mikro immer offen", "Schwelle", "Eingang (dB)", "Dein Mikrofon vorher",
                            "Studio-Ziel", "Nachher", "Vorher → Nachher (gemessen an deiner Aufnahme)", "vorher -52,0 dB",
                            "nachher stumm" };
    for (const char* text : texts)
    {
        const auto german = juce::String::fromUTF8 (text);
        // Shows only that some translation is found, not that its wording is right.
        EXPECT_NE (translateUi (german), german) << text;
    }
}

} // namespace
} // namespace tvx::ui
