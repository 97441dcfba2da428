// The tray menu, built as the icon builds it at every click and walked with MenuItemIterator.

#include "tests/program/ProgramTestSupport.h"

#include "program/TrayIcon.h"

namespace tvx::test
{
namespace
{

// Holds copies of the items, so their text, tick and action can still be used once the menu they
// came from is gone. Entries of any submenu land in `presets` with no note of their parent, so the
// view suits a menu with a single submenu.
struct MenuView
{
    std::vector<juce::PopupMenu::Item> top;
    std::vector<juce::PopupMenu::Item> presets;
};

MenuView walk (const juce::PopupMenu& menu)
{
    MenuView view;
    // The iterator is told not to descend; the submenu is walked by hand to keep the two levels
    // apart.
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        auto& item = it.getItem();
        view.top.push_back (item);
        if (item.subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu, false); sub.next();)
                view.presets.push_back (sub.getItem());
    }
    return view;
}

// Returns the first match, as a reference into `view`, so the view must outlive it. A missing text
// is recorded as a failure and the first item stands in, which needs a non-empty list.
const juce::PopupMenu::Item& itemNamed (const MenuView& view, const juce::String& text)
{
    for (auto& item : view.top)
        if (item.text == text)
            return item;
    ADD_FAILURE() << "no item " << text;
    return view.top.front();
}

class TrayMenuTest : public AppStateFixture
{
public:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        ui::test::initialiseGui();
        start();
    }

    // Each call builds a new menu, so ticks show the state at that moment. The callbacks count
    // into this fixture.
    MenuView build()
    {
        return walk (TrayIcon::buildMenu (
            *state, [this]
            { ++opens; },
            [this]
            { ++quits; }));
    }

    int opens = 0, quits = 0;
};

TEST_F (TrayMenuTest, ItemsInOrderEachWithItsAction)
{
    const auto view = build();
    // Ends the test on a wrong count, before the loop indexes entries 0 to 8.
    ASSERT_EQ (view.top.size(), 9u);
    const char* texts[] = { "Tessavox Pro", "Fenster öffnen", "", "Mikrofon stumm", "Mithören", "An virtuelles Mikrofon senden",
                            "Preset", "", "Beenden" };
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ (view.top[i].text, juce::String::fromUTF8 (texts[i])) << i;
    EXPECT_TRUE (view.top[0].isSectionHeader);
    EXPECT_TRUE (view.top[2].isSeparator);
    EXPECT_TRUE (view.top[7].isSeparator);
    for (auto& item : view.top)
        if (! item.isSeparator && ! item.isSectionHeader)
            EXPECT_TRUE (item.isEnabled) << item.text;

    itemNamed (view, juce::String::fromUTF8 ("Fenster öffnen")).action();
    EXPECT_EQ (opens, 1);
    itemNamed (view, "Beenden").action();
    EXPECT_EQ (quits, 1);
    // Checked again to show that quitting did not open the window as well.
    EXPECT_EQ (opens, 1);
}

TEST_F (TrayMenuTest, TogglesShowTheirStateAndActOnWhatTheyShowed)
{
    // Pairs an item's text with a reader of the live value, so the tick is compared with the state
    // itself.
    struct Toggle
    {
        const char* text;
        std::function<bool()> read;
    };
    const Toggle toggles[] = {
        { "Mikrofon stumm", [this]
          { return state->getParams().input.mute; } },
        { "Mithören", [this]
          { return engine->monitoring.load(); } },
        { "An virtuelles Mikrofon senden", [this]
          { return state->getSettings().getBoolValue ("cableRouting", true); } },
    };
    for (const auto& toggle : toggles)
    {
        const auto text = juce::String::fromUTF8 (toggle.text);
        // Two rounds cover both directions from any starting value: if mute starts off, the first
        // round expects no tick and switches it on, the second expects a tick and switches it off.
        for (int round = 0; round < 2; ++round)
        {
            const bool before = toggle.read();
            const auto view = build();
            const auto& item = itemNamed (view, text);
            EXPECT_EQ (item.isTicked, before) << toggle.text;
            item.action();
            EXPECT_NE (toggle.read(), before) << toggle.text;
        }
    }

    // A menu opened while routing was off: no mark; choosing it switches routing on, even when
    // routing was switched on elsewhere in the meantime (the item acts on what it showed).
    state->setCableRouting (false);
    const auto view = build();
    const auto& routing = itemNamed (view, "An virtuelles Mikrofon senden");
    EXPECT_FALSE (routing.isTicked);
    routing.action();
    EXPECT_TRUE (engine->cableRouting.load());
    // The default here is false, so a setting that was not written fails the check; the reader
    // above takes a missing one as on.
    EXPECT_TRUE (state->getSettings().getBoolValue ("cableRouting", false));
}

TEST_F (TrayMenuTest, PresetListMarksTheCurrentOneAlsoAfterAnEdit)
{
    auto view = build();
    const auto presets = state->getPresets();
    // Equal sizes keep the shared index valid in both lists.
    ASSERT_EQ (view.presets.size(), (size_t) presets.size());
    for (size_t i = 0; i < view.presets.size(); ++i)
    {
        EXPECT_EQ (view.presets[i].text, presets[(int) i].name);
        EXPECT_EQ (view.presets[i].isTicked, presets[(int) i].name == state->getPresetName()) << i;
    }

    // Choose another preset, then edit a parameter: the mark follows the preset and stays.
    ASSERT_GE (view.presets.size(), 2u);
    // Picks a preset that is not current: the second if the first is ticked, otherwise the first.
    const size_t pick = view.presets[0].isTicked ? 1 : 0;
    const auto pickedName = view.presets[pick].text;
    view.presets[pick].action();
    EXPECT_EQ (state->getPresetName(), pickedName);

    state->updateParams ([] (ChainParams& p)
                         { p.output.gainDb += 1.0f; });
    view = build();
    int ticked = 0;
    for (auto& item : view.presets)
    {
        ticked += item.isTicked ? 1 : 0;
        EXPECT_EQ (item.isTicked, item.text == pickedName) << item.text;
    }
    // The comparison in the loop would also hold if no listed preset had the picked name, or if
    // two had it; the count rules out both.
    EXPECT_EQ (ticked, 1);

    // A user preset deleted after the menu opened is applied as it was then.
    ASSERT_TRUE (state->saveUserPreset ("Mein Preset", "").isEmpty());
    view = build();
    const auto userItem = std::find_if (view.presets.begin(), view.presets.end(),
                                        [] (auto& item)
                                        { return item.text == "Mein Preset"; });
    ASSERT_NE (userItem, view.presets.end());
    for (auto& entry : state->getPresets())
        if (entry.name == "Mein Preset")
            state->deleteUserPreset (entry);
    // Moves to another preset first, so the final check depends on what the item's action does.
    state->applyPreset (state->getPresets()[0]);
    userItem->action();
    EXPECT_EQ (state->getPresetName(), "Mein Preset");
}

} // namespace
} // namespace tvx::test
