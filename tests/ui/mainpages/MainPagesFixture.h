#pragma once

// The main pages on an AppState over the engine's fake devices, with the engine status put in
// through each page's status source, so ticks run without any real device.

#include "tests/ui/GuiStateFixture.h"

#include "ui/RebuildHook.h"
#include "ui/widgets/Page.h"
#include "ui/widgets/Palette.h"

#include <memory>

namespace tvx::ui::test
{

inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** A click as the user makes it: toggles first where the button toggles, then its handler. */
inline void click (juce::Button& button)
{
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
    if (button.onClick)
        button.onClick();
}

/** Runs what was posted to the message loop. */
inline void runPosted()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

/** Runs the message loop until the page's cable work has shown its outcome; false when it has
    not after `limitMs` (a pair against a server that never answers gives up after about 10 s). */
template <typename PageType>
bool waitForCableWork (PageType& page, int limitMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (page.isCableWorkRunning() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return ! page.isCableWorkRunning();
}

/** Runs the message loop until the page's default-microphone work and name read have shown
    their outcome; false when they have not within the limit. */
template <typename PageType>
bool waitForDefaultMicWork (PageType& page, int limitMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    const auto busy = [&page]
    { return page.isDefaultMicWorkRunning() || page.isDefaultMicReadRunning(); };
    while (busy() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return ! busy();
}

class MainPagesTest : public GuiStateFixture
{
public:
    void SetUp() override
    {
        GuiStateFixture::SetUp();
        start();
    }

    void TearDown() override
    {
        page.reset();
        runPosted();
        rebuildUiAsync = nullptr;
        GuiStateFixture::TearDown();
    }

    /** Builds the page, sized as in the main window, and keeps it until the test ends. */
    template <typename PageType>
    PageType& make()
    {
        page.reset();
        auto made = std::make_unique<PageType> (*state);
        made->setSize (1083, 803);
        auto& result = *made;
        page = std::move (made);
        return result;
    }

    /** A status with an open mono microphone and an open cable. */
    static EngineStatus goodStatus()
    {
        EngineStatus s;
        s.inputOpen = true;
        s.inputName = "Mikrofon (USB Audio)";
        s.inputSampleRate = 48000.0;
        s.inputChannels = 1;
        s.inputBitDepth = 24;
        s.inputBufferSize = 480;
        s.cableFound = true;
        s.cableOpen = true;
        s.cableSampleRate = 48000.0;
        s.latencyMs = 20.0f;
        s.cpuLoad = 0.1f;
        return s;
    }

    std::unique_ptr<Page> page;
};

} // namespace tvx::ui::test
