#pragma once

// A real application state on fake devices in temporary folders, JUCE's GUI up (no window is
// opened), and the pages' outside effects recorded instead of shown.

#include "tests/app/AppStateFixture.h"
#include "tests/ui/widgets/GuiFixture.h"
#include "ui/pages/ToolPageEffects.h"

#include <vector>

namespace tvx::ui::test
{
struct ShownMessage
{
    juce::String title, text;
    bool warning = false;
};

class PageFixture : public tvx::test::AppStateFixture
{
public:
    void SetUp() override
    {
        initialiseGui();
        setTheme (false, juce::Colours::transparentBlack);
        setUiLanguage ("de");
        AppStateFixture::SetUp();
        start();
    }

    void TearDown() override
    {
        setUiLanguage ("de");
        AppStateFixture::TearDown();
    }

    ToolPageEffects recordingEffects()
    {
        ToolPageEffects e;
        e.showMessage = [this] (const juce::String& title, const juce::String& text, bool warning)
        { messages.push_back ({ title, text, warning }); };
        e.copyToClipboard = [this] (const juce::String& text)
        { clipboard = text; };
        e.readClipboard = [this]
        { return clipboard; };
        e.openFolder = [this] (const juce::File& folder)
        {
            openedFolders.push_back (folder);
            return true;
        };
        return e;
    }

    /** Runs the message loop for a while (delayed calls, asynchronous clicks). */
    static void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    std::vector<ShownMessage> messages;
    juce::String clipboard;
    std::vector<juce::File> openedFolders;
};
} // namespace tvx::ui::test
