/*
 * Checks how bound controls and pages exchange values with a real AppState. An edit in a control
 * runs through the binding into the state, which limits the value and notifies its listeners;
 * refreshAll carries the stored values back into the controls without causing a new edit. A
 * counting listener sits beside the objects under test, so a test can tell one notification from
 * two. The last state test covers a page that joins the binding, its own refresh and a scrolling
 * layout.
 */
#include "GuiFixture.h"

#include "tests/app/AppStateFixture.h"
#include "ui/widgets/Page.h"

namespace tvx::ui
{
namespace
{

/** A real AppState in a temporary settings folder, with JUCE's GUI up. */
class StateTest : public tvx::test::AppStateFixture
{
public:
    // The counter is attached last, so nothing that happens during start() is counted and a test
    // begins at zero.
    void SetUp() override
    {
        test::initialiseGui();
        AppStateFixture::SetUp();
        start();
        state->addListener (&counter);
    }
    void TearDown() override
    {
        if (state != nullptr)
            state->removeListener (&counter);
        AppStateFixture::TearDown();
    }

    tvx::test::CountingListener counter;
};

TEST_F (StateTest, UserEditsWriteTheClampedFieldAndNotifyOnce)
{
    ParamBinding binding (state.get());
    juce::Slider slider;
    // The slider's range is wider than the field's, so 50 passes the slider unchanged and only the
    // state can limit it.
    slider.setRange (-100.0, 100.0);
    juce::ToggleButton toggle;
    juce::ComboBox box;
    // Item IDs start at 1 because JUCE keeps 0 for no selection; a level is therefore the ID minus
    // 1.
    box.addItemList ({ "Sanft", "Mittel", "Stark", "Maximal" }, 1);
    binding.bindSlider (slider, [] (ChainParams& p) -> float&
                        { return p.gate.thresholdDb; });
    binding.bindToggle (toggle, [] (ChainParams& p) -> bool&
                        { return p.gate.enabled; });
    binding.bindComboBox (
        box, [] (const ChainParams& p)
        { return p.noise.level; },
        [] (ChainParams& p, int i)
        { p.noise.level = i; });
    ASSERT_EQ (binding.refreshers.size(), 3u);

    slider.setValue (-30.0, juce::sendNotificationSync);
    EXPECT_EQ (counter.params, 1);
    EXPECT_FLOAT_EQ (state->getParams().gate.thresholdDb, -30.0f);
    EXPECT_TRUE (state->isModified());

    slider.setValue (50.0, juce::sendNotificationSync); // beyond the range of -90..0
    EXPECT_EQ (counter.params, 2);
    EXPECT_FLOAT_EQ (state->getParams().gate.thresholdDb, 0.0f);
    binding.refreshAll();
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0); // shows the clamped value

    const bool wasOn = state->getParams().gate.enabled;
    // Brings the toggle in line with the state silently, so the click flips it to the opposite of
    // wasOn and adds exactly one notification.
    toggle.setToggleState (wasOn, juce::dontSendNotification);
    toggle.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // triggerClick is asynchronous
    EXPECT_EQ (counter.params, 3);
    EXPECT_EQ (state->getParams().gate.enabled, ! wasOn);
    binding.refreshAll();
    EXPECT_EQ (toggle.getToggleState(), ! wasOn); // the switch keeps its new state

    ASSERT_EQ (box.getSelectedId(), state->getParams().noise.level + 1); // refreshed, not edited
    // ID 1 is index 0. JUCE reports a selection only when the ID changes, so the count of 4 also
    // needs a starting level other than 0.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (counter.params, 4);
    EXPECT_EQ (state->getParams().noise.level, 0);
    box.setSelectedId (0, juce::sendNotificationSync); // nothing selected: no edit
    EXPECT_EQ (counter.params, 4);
}

TEST_F (StateTest, RefreshMovesControlsWithoutWritingBack)
{
    ParamBinding binding (state.get());
    juce::Slider slider;
    slider.setRange (-100.0, 100.0);
    juce::ToggleButton toggle;
    juce::ComboBox box;
    box.addItemList ({ "A", "B", "C" }, 1);
    binding.bindSlider (slider, [] (ChainParams& p) -> float&
                        { return p.comp.thresholdDb; });
    binding.bindToggle (toggle, [] (ChainParams& p) -> bool&
                        { return p.comp.enabled; });
    // The getter yields index 1, shown as ID 2, while comp is enabled and -1 while it is not. The
    // setter is empty because the test does not edit the box.
    binding.bindComboBox (
        box, [] (const ChainParams& p)
        { return p.comp.enabled ? 1 : -1; },
        [] (ChainParams&, int) {});

    // A change made elsewhere (a preset, the tray menu): one notification, then the refresh.
    state->updateParams (
        [] (ChainParams& p)
        {
            p.comp.thresholdDb = -33.0f;
            p.comp.enabled = false;
        });
    ASSERT_EQ (counter.params, 1);
    // A copy, not a reference, so the comparison at the end would show a field that refreshAll had
    // written.
    const auto before = state->getParams();
    binding.refreshAll();
    EXPECT_DOUBLE_EQ (slider.getValue(), -33.0);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (box.getSelectedId(), 0); // getter -1: no selection
    EXPECT_EQ (counter.params, 1); // no second paramsChanged
    EXPECT_TRUE (tvx::test::sameParams (state->getParams(), before));
}

TEST_F (StateTest, SliderHeldByTheMouseIsNotRefreshed)
{
    ParamBinding binding (state.get());
    juce::Slider held, free;
    held.setRange (-100.0, 100.0);
    free.setRange (-100.0, 100.0);
    binding.bindSlider (held, [] (ChainParams& p) -> float&
                        { return p.gate.thresholdDb; });
    // Both sliders share one field, so the free one shows where the held one would have been
    // moved.
    binding.bindSlider (free, [] (ChainParams& p) -> float&
                        { return p.gate.thresholdDb; });
    binding.isHeldByMouse = [&] (const juce::Component& c)
    { return &c == &held; };

    held.setValue (40.0, juce::sendNotificationSync); // dragged past the limit
    EXPECT_FLOAT_EQ (state->getParams().gate.thresholdDb, 0.0f);
    binding.refreshAll();
    EXPECT_DOUBLE_EQ (held.getValue(), 40.0); // not pulled back under the mouse
    EXPECT_DOUBLE_EQ (free.getValue(), 0.0);

    binding.isHeldByMouse = [] (const juce::Component&)
    { return false; }; // released
    binding.refreshAll();
    EXPECT_DOUBLE_EQ (held.getValue(), 0.0);
}

class TestPage : public Page
{
public:
    using Page::layoutSections;
    using Page::Page;

    // Returns a fixed height, so the test knows when the content is shorter or taller than the
    // view, and records the width the page decided on.
    int layoutContent (int width) override
    {
        lastWidth = width;
        return 300;
    }
    // Copies what the slider shows at this moment, which reveals whether the bindings were
    // refreshed before this call.
    void refreshFromState() override { sliderValueSeen = slider.getValue(); }

    juce::Slider slider;
    int lastWidth = 0;
    double sliderValueSeen = 0.0;
};

TEST_F (StateTest, PageListensForItsLifeRefreshesBeforeItsOwnRefreshAndNeverGetsNarrowerThan600)
{
    auto page = std::make_unique<TestPage> (*state);
    page->slider.setRange (-100.0, 100.0);
    page->binding.bindSlider (page->slider, [] (ChainParams& p) -> float&
                              { return p.gate.thresholdDb; });
    state->updateParams ([] (ChainParams& p)
                         { p.gate.thresholdDb = -12.0f; });
    EXPECT_DOUBLE_EQ (page->sliderValueSeen, -12.0); // the binding ran first

    page->setSize (500, 800);
    EXPECT_EQ (page->lastWidth, 600);
    EXPECT_EQ (page->content.getWidth(), 600);
    EXPECT_EQ (page->content.getHeight(), 790); // as tall as the view above the horizontal scroll bar
    EXPECT_TRUE (page->viewport.getHorizontalScrollBar().isVisible()); // 600 px in a 490 px view
    EXPECT_FALSE (page->viewport.getVerticalScrollBar().isVisible());
    // Wide enough now, so the content takes the view's 1290 px. Its 300 px of height stay because
    // the view is lower than that.
    page->setSize (1300, 200);
    EXPECT_EQ (page->lastWidth, 1290);
    EXPECT_EQ (page->content.getHeight(), 300);

    page.reset(); // unregistered: a later change reaches nobody dead
    state->updateParams ([] (ChainParams& p)
                         { p.gate.thresholdDb = -20.0f; });
    // One notification for each of the two updateParams calls: the page's refresh has added none
    // by writing back.
    EXPECT_EQ (counter.params, 2);
}

TEST (StatusColour, Table)
{
    EXPECT_EQ (statusColour (true, true), Palette::success);
    EXPECT_EQ (statusColour (false, true), Palette::warning);
    EXPECT_EQ (statusColour (false, false), Palette::danger);
}

} // namespace
} // namespace tvx::ui
