#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx::ui
{

/** What the recording and presets pages do outside themselves: message boxes, the clipboard and
    the folder opener. The program uses `desktop()`; tests put in recorders, so the pages' logic
    runs without a display. Every member may be empty (then nothing happens). */
struct ToolPageEffects
{
    /** An asynchronous message box with the default button; warning or information icon. */
    std::function<void (const juce::String& title, const juce::String& message, bool warning)> showMessage;
    std::function<void (const juce::String& text)> copyToClipboard;
    std::function<juce::String()> readClipboard;
    /** Shows a folder in the file manager; false when the opener could not be started. */
    std::function<bool (const juce::File& folder)> openFolder;

    /** Alert windows, the system clipboard, and "xdg-open" started without a shell. */
    static ToolPageEffects desktop();

    void message (const juce::String& title, const juce::String& text, bool warning) const
    {
        if (showMessage)
            showMessage (title, text, warning);
    }
};

} // namespace tvx::ui
