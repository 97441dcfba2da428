#pragma once

// A real application state on fake devices in temporary folders, JUCE's GUI up (no window is
// opened), and the pages' outside effects recorded instead of shown.

#include "tests/ui/GuiStateFixture.h"
#include "ui/pages/ToolPageEffects.h"

#include <vector>

namespace tvx::ui::test
{
struct ShownMessage
{
    juce::String title, text;
    bool warning = false;
};

class PageFixture : public GuiStateFixture
{
public:
    void SetUp() override
    {
        GuiStateFixture::SetUp();
        start();
    }

    /** The folder "Aufnahmen" in the temporary root, made and set as the recordings folder. */
    juce::File useRecordingsFolder()
    {
        auto recordings = root.getChildFile ("Aufnahmen");
        recordings.createDirectory();
        settings().setValue ("recordingsFolder", recordings.getFullPathName());
        return recordings;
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
