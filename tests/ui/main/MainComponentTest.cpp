// The main component on an AppState over fake devices: navigation per UI mode, hidden pages,
// Ctrl+M, the update notice, the mode switch and the status line.

#include "tests/ui/GuiStateFixture.h"

#include "ui/DashboardPage.h"
#include "ui/MainComponent.h"
#include "ui/RebuildHook.h"
#include "ui/widgets/Palette.h"

namespace tvx::ui::test
{
namespace
{

class MainComponentTest : public GuiStateFixture
{
public:
    void SetUp() override
    {
        GuiStateFixture::SetUp();
        start();
    }

    void TearDown() override
    {
        component.reset();
        GuiStateFixture::TearDown();
    }

    MainComponent& make (int mode)
    {
        state->getSettings().setValue ("uiMode", mode);
        OnlineServiceLinks links;
        links.updateState = [this]
        { return updateState; };
        component = std::make_unique<MainComponent> (*state, links);
        return *component;
    }

    /** Visible navigation buttons' page indices, checking they stack from y 72 without gaps. */
    std::vector<int> visibleButtons()
    {
        std::vector<int> shown;
        int y = 72;
        for (auto* button : component->navButtons)
            if (button->isVisible())
            {
                EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (0, y, 236, 42)) << button->pageIndex;
                y += 44;
                shown.push_back (button->pageIndex);
            }
        return shown;
    }

    int visiblePageCount()
    {
        int n = 0;
        for (auto* page : component->pages)
            n += page->isVisible() ? 1 : 0;
        return n;
    }

    int updateState = 0;
    std::unique_ptr<MainComponent> component;
};

TEST_F (MainComponentTest, EachModeOffersItsPagesStackedFromTheTop)
{
    struct Case
    {
        int mode;
        std::vector<int> shown;
    };
    const Case cases[] = {
        { 0, { 0, 1, 2, 6, 7, 8, 10, 11 } },
        { 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11 } },
        { 2, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { 7, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };
    for (const auto& c : cases)
    {
        make (c.mode);
        EXPECT_EQ (visibleButtons(), c.shown) << "mode " << c.mode;
        EXPECT_EQ (component->getCurrentPage(), 0);
        EXPECT_EQ (visiblePageCount(), 1);
        EXPECT_EQ (component->pages.size(), 12);
    }

    // Live: from studio to simple while the equaliser is shown goes back to the dashboard.
    make (2);
    component->selectPage (3);
    EXPECT_EQ (component->getCurrentPage(), 3);
    state->setUiMode (0);
    EXPECT_EQ (component->getCurrentPage(), 0);
    EXPECT_TRUE (component->pages[0]->isVisible());
    EXPECT_EQ (visibleButtons(), (std::vector<int> { 0, 1, 2, 6, 7, 8, 10, 11 }));
}

TEST_F (MainComponentTest, NotShowingItTicksNoPageAndSlowsItsTimer)
{
    // Not on the desktop, as a hidden or minimised window's content is not showing: the tick
    // leaves the Dashboard alone and the timer only looks twice a second.
    auto& c = make (2);
    auto* dashboard = dynamic_cast<DashboardPage*> (c.getPage (dashboardPage));
    ASSERT_NE (dashboard, nullptr);
    ASSERT_FALSE (c.isShowing());
    EXPECT_EQ (c.getTimerInterval(), MainComponent::timerIntervalMs);
    for (int i = 0; i < 20; ++i)
        c.timerCallback();
    EXPECT_EQ (c.getTimerInterval(), MainComponent::idleIntervalMs);
    EXPECT_EQ (dashboard->spectrum.analysisCount, 0);
    EXPECT_EQ (dashboard->inputMeter.repaintRequests, 0);
    // Nor does the tooltip window's own timer run (it is made again once the window shows).
    EXPECT_EQ (c.getTooltipWindow(), nullptr);
}

TEST_F (MainComponentTest, SelectingAHiddenPageSwitchesToAdvancedAndClamps)
{
    make (0);
    component->selectPage (3);
    EXPECT_EQ (state->getUiMode(), 1);
    EXPECT_EQ (component->getCurrentPage(), 3);
    EXPECT_TRUE (component->pages[3]->isVisible());
    EXPECT_TRUE (component->navButtons[3]->getToggleState());
    EXPECT_TRUE (component->navButtons[3]->isVisible());

    state->setUiMode (0);
    component->selectPage (9); // advanced still hides the signal chain's button
    EXPECT_EQ (state->getUiMode(), 1);
    EXPECT_EQ (component->getCurrentPage(), 9);
    EXPECT_TRUE (component->pages[9]->isVisible());
    EXPECT_FALSE (component->navButtons[9]->isVisible());
    EXPECT_EQ (visiblePageCount(), 1);

    component->selectPage (-5);
    EXPECT_EQ (component->getCurrentPage(), 0);
    component->selectPage (40);
    EXPECT_EQ (component->getCurrentPage(), 11);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (component->navButtons[i]->getToggleState(), i == 11) << i;

    // A page asks for another through navigate; the pages fill the area right of the sidebar.
    component->pages[11]->navigate (7);
    EXPECT_EQ (component->getCurrentPage(), 7);
    EXPECT_EQ (component->pages[7]->getBounds(), juce::Rectangle<int> (237, 57, 1320 - 237, 860 - 57));
}

TEST_F (MainComponentTest, CtrlMTogglesMuteAndNothingElseIsConsumed)
{
    make (0);
    const bool before = state->getParams().input.mute;
    EXPECT_TRUE (component->keyPressed (juce::KeyPress ('m', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_NE (state->getParams().input.mute, before);
    EXPECT_TRUE (component->keyPressed (juce::KeyPress ('M', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (state->getParams().input.mute, before);

    EXPECT_FALSE (component->keyPressed (juce::KeyPress ('m', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (component->keyPressed (juce::KeyPress ('m', 0, 'm')));
    EXPECT_EQ (state->getParams().input.mute, before);

    // The header's mute button follows the parameters and acts on them.
    component->refreshHeader();
    EXPECT_EQ (component->muteButton.getToggleState(), before);
    component->muteButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NE (state->getParams().input.mute, before);
}

TEST_F (MainComponentTest, UpdateButtonShowsForAvailableAndReadyOnly)
{
    make (0);
    for (int s = 0; s <= 6; ++s)
    {
        updateState = s;
        component->refreshHeader();
        EXPECT_EQ (component->updateButton.isVisible(), s == 2 || s == 4) << "state " << s;
        if (s == 2)
            EXPECT_EQ (component->updateButton.getButtonText(), juce::String::fromUTF8 ("Update verfügbar"));
        if (s == 4)
            EXPECT_EQ (component->updateButton.getButtonText(), "Update installieren");
    }

    // 2 -> 4 keeps the button visible, so its text stays what it was when it appeared.
    updateState = 2;
    component->refreshHeader();
    updateState = 4;
    component->refreshHeader();
    EXPECT_EQ (component->updateButton.getButtonText(), juce::String::fromUTF8 ("Update verfügbar"));

    component->updateButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (component->getCurrentPage(), 11);

    // Without a link the state reads as idle.
    component = std::make_unique<MainComponent> (*state, OnlineServiceLinks {});
    component->refreshHeader();
    EXPECT_FALSE (component->updateButton.isVisible());
}

TEST_F (MainComponentTest, ModeSwitchSegmentsNeverDivideByZero)
{
    struct Case
    {
        int x, width, segment;
    };
    const Case cases[] = { { 0, 270, 0 }, { 89, 270, 0 }, { 90, 270, 1 }, { 179, 270, 1 }, { 180, 270, 2 }, { 300, 270, 2 }, { -4, 270, 0 }, { 1, 2, 1 }, { 1, 1, 2 }, { 0, 0, 0 }, { 5, 0, 0 }, { 0, 2, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::ModeSwitch::segmentAt (c.x, c.width), c.segment) << c.x << " of " << c.width;

    make (0);
    auto& modeSwitch = component->modeSwitch;
    modeSwitch.setBounds (0, 0, 2, 32); // narrower than three pixels
    modeSwitch.mouseUp (mouseAt (modeSwitch, { 1.0f, 10.0f }));
    EXPECT_EQ (state->getUiMode(), 1);
    modeSwitch.setBounds (0, 0, 270, 32);
    modeSwitch.mouseUp (mouseAt (modeSwitch, { 200.0f, 10.0f }));
    EXPECT_EQ (state->getUiMode(), 2);
    EXPECT_TRUE (component->navButtons[9]->isVisible());
}

TEST_F (MainComponentTest, StatusLineNamesMicrophonePresetAndCable)
{
    const auto arrow = juce::String::fromUTF8 ("  →  ");
    struct Case
    {
        bool open, lost;
        const char* name;
        bool muted, routing, cable;
        float latency;
        juce::String text;
        juce::Colour colour;
    };
    const Case cases[] = {
        { true, false, "Mikrofon (USB Audio)", false, true, true, 23.6f,
          "Mikrofon" + arrow + "Natural Studio" + arrow + "virtuelles Mikrofon (24 ms)", Palette::success },
        { true, false, "Mikrofon (USB Audio)", false, true, true, 23.4f,
          "Mikrofon" + arrow + "Natural Studio" + arrow + "virtuelles Mikrofon (23 ms)", Palette::success },
        { true, false, "(Treiber) Mikro", false, true, true, 10.0f,
          arrow + "Natural Studio" + arrow + "virtuelles Mikrofon (10 ms)", Palette::success },
        { true, false, "Headset Mic", false, false, true, 10.0f,
          "Headset Mic" + arrow + "Natural Studio" + juce::String::fromUTF8 ("  ·  ") + "virtuelles Mikrofon nicht verbunden",
          Palette::warning },
        { true, false, "Headset Mic", true, true, true, 10.0f, "Mikrofon stumm geschaltet", Palette::warning },
        { false, true, "Headset Mic", false, true, true, 10.0f,
          juce::String::fromUTF8 ("Mikrofon getrennt – warte auf Wiederverbindung"), Palette::danger },
        { false, false, "", true, true, false, 0.0f, "Kein Mikrofon aktiv", Palette::danger },
    };
    for (const auto& c : cases)
    {
        const auto line = makeStatusLine (c.open, c.lost, c.name, c.muted, "Natural Studio", c.routing, c.cable, c.latency);
        EXPECT_EQ (line.text, c.text);
        EXPECT_EQ (line.colour, c.colour) << c.text;
    }

    // The header shows the state's own values: the fake microphone is open, no demo.
    make (0);
    refreshEngineStatus();
    component->refreshHeader();
    EXPECT_TRUE (component->getStatusText().startsWith ("Mikrofon" + arrow + state->getPresetName()))
        << component->getStatusText();
}

TEST_F (MainComponentTest, LogoAndHeaderFollowTheAccent)
{
    setTheme (true, juce::Colour (0xff16a34au));
    const auto logo = createAppIcon();
    ASSERT_EQ (logo.getWidth(), 64);
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0); // transparent corner
    EXPECT_EQ (logo.getPixelAt (32, 10), Palette::background); // inner square
    EXPECT_EQ (logo.getPixelAt (4, 32).getAlpha(), 255); // gradient frame

    make (2);
    const auto image = component->createComponentSnapshot (component->getLocalBounds());
    EXPECT_EQ (image.getPixelAt (100, 500), Palette::surface); // sidebar
    // The logo in the header is drawn fully opaque: the frame's pixel equals the icon's own.
    EXPECT_EQ (image.getPixelAt (16 + 2, 12 + 16), logo.rescaled (32, 32).getPixelAt (2, 16));
    component->selectPage (signalChainPage); // its lower page area is empty
    const auto chainImage = component->createComponentSnapshot (component->getLocalBounds());
    EXPECT_EQ (chainImage.getPixelAt (800, 700), Palette::background); // page area
}

} // namespace
} // namespace tvx::ui::test
