/*
 * Tests the equaliser curve editor by calling its mouse handlers directly and reading the bands
 * back from a real AppState. Edits go straight into the state, while two callbacks show when the
 * editor reports a finished edit or a selection. The expected numbers rest on one fixed plot size,
 * so the fixture's geometry and the pixel values in the tests must change together. The rest
 * checks the plot of the compressor view and renders a complete page to PNG files.
 */
#include "GuiFixture.h"

#include "tests/app/AppStateFixture.h"
#include "ui/widgets/CompCurveView.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/Page.h"
#include "ui/widgets/SpectrumViews.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

namespace tvx::ui
{
namespace
{
using test::mouseAt;

class EqEditorTest : public tvx::test::AppStateFixture
{
public:
    void SetUp() override
    {
        test::initialiseGui();
        AppStateFixture::SetUp();
        start();
        // Plot 600 x 360 at (36, 12): 200 px per decade, 10 px per dB.
        editor = std::make_unique<EqCurveEditor> (*state, analyser);
        // 36 px remain on each side (36 + 600 + 36 = 672), 12 px above and 26 px below (12 + 360 +
        // 26 = 398). The width spans three decades from 20 Hz to 20 kHz and the height 36 dB, so 0
        // dB lies at y = 12 + 180 = 192.
        editor->setBounds (0, 0, 672, 398);
        editor->onEdited = [this]
        { ++edits; };
        editor->onBandSelected = [this] (int band)
        { selections.push_back (band); };
        // Done before the counter is attached, so setting up the bands is not counted. The fields
        // of a band are the on state, type, frequency, gain and Q, in this order.
        state->updateParams (
            [] (ChainParams& p)
            {
                p.eq.enabled = true;
                for (auto& band : p.eq.bands)
                    band = EqBand {};
                p.eq.bands[0] = { true, 0, 100.0f, 6.0f, 1.0f };
                p.eq.bands[1] = { false, 3, 1000.0f, 4.0f, 0.7f }; // high-pass: handle on the 0 dB line
                p.eq.bands[2] = { true, 2, 10000.0f, -6.0f, 1.0f };
                // Keeps the handles of the remaining bands away from the three under test, where
                // they could catch a press.
                for (int i = 3; i < EqParams::numBands; ++i)
                    p.eq.bands[(size_t) i].freq = 20000.0f; // parked at the right edge
            });
        state->addListener (&counter);
    }
    void TearDown() override
    {
        if (state != nullptr)
            state->removeListener (&counter);
        // The editor was built on *state, so it goes before the base class tears down. If a test
        // has reset it already, this does nothing.
        editor.reset();
        AppStateFixture::TearDown();
    }

    const EqBand& band (int i) const { return state->getParams().eq.bands[(size_t) i]; }

    SpectrumAnalyser analyser;
    std::unique_ptr<EqCurveEditor> editor;
    tvx::test::CountingListener counter;
    int edits = 0;
    std::vector<int> selections;
};

TEST_F (EqEditorTest, GeometryAndHitTest)
{
    // 100 Hz is log10 (100 / 20) = 0.699 decades from the left edge, 139.8 of the 600 px, so x is
    // about 175.8.
    EXPECT_FLOAT_EQ (editor->frequencyToX (100.0f), 36.0f + 600.0f * std::log10 (5.0f) / 3.0f);
    EXPECT_FLOAT_EQ (editor->gainToY (0.0f), 192.0f);
    EXPECT_FLOAT_EQ (editor->gainToY (30.0f), 12.0f); // limited to +18
    EXPECT_NEAR (editor->yToGain (editor->gainToY (7.5f)), 7.5f, 1.0e-4f);

    const auto h0 = editor->handlePosition (band (0));
    EXPECT_EQ (editor->bandAt (h0 + juce::Point<float> (13.0f, 0.0f)), 0);
    EXPECT_EQ (editor->bandAt (h0 + juce::Point<float> (14.0f, 0.0f)), -1);
    EXPECT_FLOAT_EQ (editor->handlePosition (band (1)).y, 192.0f);
    // Bands 3..9 share one point: the lowest index wins.
    EXPECT_EQ (editor->bandAt (editor->handlePosition (band (5))), 3);
}

TEST_F (EqEditorTest, CurveEqualsTheEqualiserResponse)
{
    const auto path = editor->createResponsePath();
    const auto& eq = state->getParams().eq;
    juce::Path::Iterator it (path);
    int points = 0;
    while (it.next())
    {
        const float x = it.x1, y = it.y1;
        // Inverts the horizontal mapping: x = 336, the middle of the plot, gives 20 * 1000^0.5,
        // about 632 Hz. The curve must then agree with the response that the parameters themselves
        // compute at that frequency.
        const double f = 20.0 * std::pow (1000.0, (x - 36.0) / 600.0);
        const float expected = editor->gainToY ((float) eq.magnitudeDb (f, 48000.0));
        EXPECT_NEAR (y, expected, 1.0e-3f) << f;
        ++points;
    }
    EXPECT_EQ (points, 301); // every second column of 600, both ends

    state->updateParams ([] (ChainParams& p)
                         { p.eq.enabled = false; });
    const auto flat = editor->createResponsePath();
    EXPECT_FLOAT_EQ (flat.getBounds().getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (flat.getBounds().getY(), 192.0f);
}

TEST_F (EqEditorTest, DragMovesTheSelectedBandAndReportsOnceAtTheEnd)
{
    const auto h0 = editor->handlePosition (band (0));
    // The press is about 7 px off the centre and still hits the handle. The drag below yields
    // exactly 1 kHz, so the band follows the pointer itself and keeps no offset from the press.
    editor->mouseDown (mouseAt (*editor, h0 + juce::Point<float> (5.0f, 5.0f)));
    ASSERT_EQ (selections, std::vector<int> { 0 });
    const int before = counter.params;

    // 1 kHz is log10(50) decades (339.8 px) right of 20 Hz; 12.34 dB rounds to 12.3.
    const float x1k = 36.0f + 200.0f * std::log10 (50.0f);
    editor->mouseDrag (mouseAt (*editor, { x1k - 50.0f, 192.0f - 50.0f }));
    editor->mouseDrag (mouseAt (*editor, { x1k, 192.0f - 123.4f }));
    EXPECT_EQ (counter.params, before + 2); // every drag step is an edit
    EXPECT_FLOAT_EQ (band (0).freq, 1000.0f);
    EXPECT_FLOAT_EQ (band (0).gainDb, 12.3f);
    EXPECT_EQ (edits, 0);
    // onEdited waits for the release, so a gesture of two drag steps is reported as one edit.
    editor->mouseUp (mouseAt (*editor, { 0.0f, 0.0f }));
    EXPECT_EQ (edits, 1);

    // Far outside the plot: 20 kHz and +18 dB; 20 Hz and -18 dB.
    editor->mouseDown (mouseAt (*editor, editor->handlePosition (band (0))));
    editor->mouseDrag (mouseAt (*editor, { 5000.0f, -500.0f }));
    EXPECT_FLOAT_EQ (band (0).freq, 20000.0f);
    EXPECT_FLOAT_EQ (band (0).gainDb, 18.0f);
    editor->mouseDrag (mouseAt (*editor, { -50.0f, 5000.0f }));
    EXPECT_FLOAT_EQ (band (0).freq, 20.0f);
    EXPECT_FLOAT_EQ (band (0).gainDb, -18.0f);
    editor->mouseUp (mouseAt (*editor, { 0.0f, 0.0f }));
    EXPECT_EQ (edits, 2);
}

TEST_F (EqEditorTest, DraggingASwitchedOffHighPassChangesOnlyItsFrequencyAndSwitchesItOn)
{
    editor->mouseDown (mouseAt (*editor, editor->handlePosition (band (1))));
    // x = 236 is one decade right of 20 Hz, hence 200 Hz. y = 30 would mean 16.2 dB, but a
    // high-pass ignores the vertical movement and the stored 4 dB stay.
    editor->mouseDrag (mouseAt (*editor, { 36.0f + 200.0f, 30.0f }));
    EXPECT_TRUE (band (1).enabled);
    EXPECT_FLOAT_EQ (band (1).freq, 200.0f);
    EXPECT_FLOAT_EQ (band (1).gainDb, 4.0f);
    EXPECT_FLOAT_EQ (editor->handlePosition (band (1)).y, 192.0f);
}

TEST_F (EqEditorTest, PressOutsideEveryHandleStartsNoDrag)
{
    const int before = counter.params;
    editor->mouseDown (mouseAt (*editor, { 400.0f, 300.0f }));
    editor->mouseDrag (mouseAt (*editor, { 420.0f, 200.0f }));
    editor->mouseUp (mouseAt (*editor, { 420.0f, 200.0f }));
    EXPECT_EQ (counter.params, before);
    EXPECT_EQ (edits, 0);
    EXPECT_TRUE (selections.empty());
}

TEST_F (EqEditorTest, WheelSetsQOfTheSelectedBandAndDoubleClickToggles)
{
    editor->selectedBand = 0;
    juce::MouseWheelDetails wheel {};
    // One unit up takes Q from 1.0 to 1.6, and two units down then end at 0.1. Each wheel event is
    // reported as a finished edit at once, since there is no release to wait for.
    wheel.deltaY = 1.0f;
    editor->mouseWheelMove (mouseAt (*editor, { 5.0f, 5.0f }), wheel); // anywhere over the editor
    EXPECT_FLOAT_EQ (band (0).q, 1.6f);
    wheel.deltaY = -2.0f;
    editor->mouseWheelMove (mouseAt (*editor, { 5.0f, 5.0f }), wheel);
    EXPECT_FLOAT_EQ (band (0).q, 0.1f);
    EXPECT_EQ (edits, 2);

    editor->selectedBand = 0;
    editor->mouseDoubleClick (mouseAt (*editor, editor->handlePosition (band (2)), {}, 2));
    EXPECT_FALSE (band (2).enabled);
    EXPECT_EQ (editor->selectedBand, 0); // the double-click itself does not select
    EXPECT_EQ (edits, 3);
    editor->mouseDoubleClick (mouseAt (*editor, { 400.0f, 300.0f }, {}, 2));
    EXPECT_EQ (edits, 3);
}

TEST_F (EqEditorTest, BandMenuChoicesAndDismissal)
{
    std::vector<int> menus;
    // Takes the place of a real popup menu, so the test needs no user input and can record which
    // band was asked for.
    editor->openBandMenu = [&] (int b)
    { menus.push_back (b); };
    editor->mouseDown (mouseAt (*editor, editor->handlePosition (band (1)),
                                juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    ASSERT_EQ (menus, std::vector<int> { 1 });
    EXPECT_EQ (selections, std::vector<int> { 1 });
    const int before = counter.params;
    editor->mouseDrag (mouseAt (*editor, { 500.0f, 100.0f })); // the right-click ended the drag
    EXPECT_EQ (counter.params, before);

    // The handler receives the ID of the chosen menu item and is called here by hand. Choice 5
    // sets type 4, one less than the ID, because 0 is JUCE's result for a dismissed menu.
    auto handler = EqCurveEditor::makeBandMenuHandler (editor.get(), 1);
    handler (0); // dismissed
    EXPECT_EQ (counter.params, before);
    EXPECT_EQ (edits, 0);
    handler (5); // "Tiefpass" switches the band on with type 4
    EXPECT_EQ (band (1).type, 4);
    EXPECT_TRUE (band (1).enabled);
    EXPECT_EQ (edits, 1);
    handler (101); // reset to 0 dB keeps the on state
    EXPECT_FLOAT_EQ (band (1).gainDb, 0.0f);
    EXPECT_TRUE (band (1).enabled);
    handler (100);
    EXPECT_FALSE (band (1).enabled);

    // The editor dies while its menu is open: JUCE answers late, and nothing happens.
    const int beforeDeath = counter.params;
    editor.reset();
    // The handler was made from the raw editor pointer, so it has to notice that the editor is
    // gone before using it.
    handler (3);
    EXPECT_EQ (counter.params, beforeDeath);
}

TEST_F (EqEditorTest, TinyEditorIgnoresDragsAndPaintsWithoutFailing)
{
    // The side margins alone take 72 px and the vertical ones 38, so the plot has no area at any
    // of these sizes. A mapping that divided by its width or height could store NaN in the band.
    for (int width : { 0, 40, 72 })
    {
        editor->setBounds (0, 0, width, 30);
        editor->mouseDown (mouseAt (*editor, editor->handlePosition (band (0))));
        editor->mouseDrag (mouseAt (*editor, { 10.0f, 10.0f }));
        EXPECT_FALSE (std::isnan (band (0).freq));
        EXPECT_FALSE (std::isnan (band (0).gainDb));
        EXPECT_TRUE (editor->createResponsePath().isEmpty() || width > 72);
        juce::Image image (juce::Image::ARGB, 80, 40, true);
        juce::Graphics g (image);
        editor->paint (g);
        editor->mouseUp (mouseAt (*editor, { 0.0f, 0.0f }));
    }
}

TEST (CompCurveView, PlotGeometryAndDot)
{
    test::initialiseGui();
    CompCurveView view;
    view.setSize (248, 232); // available 200 x 200
    EXPECT_EQ (view.getPlotArea(), juce::Rectangle<float> (24.0f, 10.0f, 200.0f, 200.0f));
    // The margins take 48 px, so 300 px are free across but only 200 down. The spare 100 px are
    // split evenly, which puts x at 24 + 50 = 74.
    view.setSize (348, 232); // wider: the square is centred
    EXPECT_EQ (view.getPlotArea(), juce::Rectangle<float> (74.0f, 10.0f, 200.0f, 200.0f));
    // Smaller than the margins, so the plot width stops at zero instead of turning negative.
    view.setSize (30, 20);
    EXPECT_EQ (view.getPlotArea().getWidth(), 0.0f);
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    view.inputDb = -59.0f;
    view.paint (g); // zero plot: background only, no failure
}

} // namespace
} // namespace tvx::ui

namespace tvx::ui
{
namespace
{
/** A page as the tool pages build it: cards with knobs, the curve editor in a full-width slot. */
class GalleryPage : public Page
{
public:
    // The cards only get pointers to the editor, the knobs and the view, which remain members of
    // the page. The spectrum passed to the editor belongs to the base class and so exists before
    // it.
    explicit GalleryPage (tvx::AppState& state)
        : Page (state), curve ("Equalizer", juce::String::fromUTF8 ("Punkte ziehen: Frequenz/Gain · Mausrad: Bandbreite (Q) · Doppelklick: Band an/aus · Rechtsklick: Filtertyp"), true), dynamics ("Kompressor", "Threshold, Ratio und Makeup gemeinsam", true), editor (state, spectrum), threshold ("Schwelle", -60.0, 0.0, 0.5, " dB", -24.0, 1, false), ratio ("Ratio", 1.0, 20.0, 0.1, ":1", 4.0, 1, false)
    {
        curve.fullWidthComponent = &editor;
        curve.fullWidthHeight = 300;
        curve.addAndMakeVisible (editor);
        dynamics.addItem (&threshold, 110);
        dynamics.addItem (&ratio, 110);
        dynamics.sideComponent = &compView;
        dynamics.sideWidth = 230;
        dynamics.addAndMakeVisible (compView);
        compView.inputDb = -20.0f;
        binding.bindToggle (curve.enableToggle, [] (ChainParams& p) -> bool&
                            { return p.eq.enabled; });
        binding.bindToggle (dynamics.enableToggle, [] (ChainParams& p) -> bool&
                            { return p.comp.enabled; });
        binding.bindSlider (threshold.slider, [] (ChainParams& p) -> float&
                            { return p.comp.thresholdDb; });
        binding.bindSlider (ratio.slider, [] (ChainParams& p) -> float&
                            { return p.comp.ratio; });
        content.addAndMakeVisible (curve);
        content.addAndMakeVisible (dynamics);
        // No change has been notified yet, so the page asks for its first refresh itself, once the
        // bindings are in place.
        paramsChanged();
    }

    void refreshFromState() override { compView.params = appState.getParams().comp; }
    int layoutContent (int width) override { return layoutSections ({ &curve, &dynamics }, width, 20); }

    Section curve, dynamics;
    EqCurveEditor editor;
    Knob threshold, ratio;
    CompCurveView compView;
};

TEST_F (EqEditorTest, PageGalleryRendersInBothThemesAndLanguages)
{
    TessavoxLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("gallery");
    folder.createDirectory();

    // A synthetic voice: 150 Hz and its harmonics up to 1500 Hz, each at 0.3 / h, so the tenth has
    // an amplitude of 0.03.
    std::vector<float> voice ((size_t) SpectrumAnalyser::fftSize);
    for (size_t i = 0; i < voice.size(); ++i)
        for (int h = 1; h <= 10; ++h)
            voice[i] += 0.3f / (float) h * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * h * (double) i / 48000.0);

    for (bool dark : { false, true })
        for (const char* language : { "de", "en" })
        {
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            setUiLanguage (language);
            GalleryPage page (*state);
            for (int i = 0; i < 3; ++i)
                page.spectrum.update (voice.data(), voice.data(), 48000.0);
            page.editor.selectedBand = 2;
            for (int width : { 1160, 1300 })
            {
                page.setSize (width, 760);
                for (auto* card : { &page.curve, &page.dynamics })
                    EXPECT_TRUE (page.content.getLocalBounds().contains (card->getBounds())) << width;
                const auto image = page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f);
                const auto file = folder.getChildFile (juce::String ("page-") + (dark ? "dark" : "light") + "-" + language + "-"
                                                       + juce::String (width) + ".png");
                // JUCE's FileOutputStream appends to an existing file, so a picture from an
                // earlier run has to go first.
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat png;
                ASSERT_TRUE (png.writeImageToStream (image, out));
            }
        }
    // Theme and language outlast the page, so later tests in the same process get light and German
    // back.
    setTheme (false, juce::Colours::transparentBlack);
    setUiLanguage ("de");
    // The look and feel is a local object, so it must stop being the default before it is
    // destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

} // namespace
} // namespace tvx::ui
