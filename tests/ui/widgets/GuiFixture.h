#pragma once

#include "app/Translation.h"
#include "ui/widgets/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace tvx::ui::test
{

/** JUCE's GUI for the whole test run: created at the first use, on the test thread, and shut
    down by gtest after the last test, before static destruction (JUCE's singletons must go first). */
class GuiEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline void initialiseGui()
{
    static GuiEnvironment* environment = []
    {
        auto* e = new GuiEnvironment(); // owned by gtest
        ::testing::AddGlobalTestEnvironment (e);
        return e;
    }();
    if (environment->gui == nullptr)
        environment->gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

/** JUCE up, light theme, German texts: where every GUI test starts. */
inline void prepareGui()
{
    initialiseGui();
    setTheme (false, juce::Colours::transparentBlack);
    setUiLanguage ("de");
}

/** A mouse event at a position of `component`, as JUCE would deliver it. */
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position,
                                 juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 int clicks = 1, juce::Point<float> downPosition = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, clicks,
                             dragged);
}

/** Every GUI test starts in the light theme, German, with JUCE up. */
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override { prepareGui(); }
    void TearDown() override
    {
        setTheme (false, juce::Colours::transparentBlack);
        setUiLanguage ("de");
    }
};

} // namespace tvx::ui::test
