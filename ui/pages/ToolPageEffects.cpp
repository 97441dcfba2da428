#include "ui/pages/ToolPageEffects.h"

#include "app/platform/OpenExternal.h"

namespace tvx::ui
{

ToolPageEffects ToolPageEffects::desktop()
{
    ToolPageEffects effects;
    effects.showMessage = [] (const juce::String& title, const juce::String& text, bool warning)
    {
        juce::AlertWindow::showMessageBoxAsync (warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                                title, text);
    };
    effects.copyToClipboard = [] (const juce::String& text)
    { juce::SystemClipboard::copyTextToClipboard (text); };
    effects.readClipboard = []
    { return juce::SystemClipboard::getTextFromClipboard(); };
    // The folder path comes from the settings or a restored backup: it goes to the opener as one
    // argument, never through a shell.
    effects.openFolder = [] (const juce::File& folder)
    { return tvx::platform::openExternally (folder.getFullPathName().toStdString()); };
    return effects;
}

} // namespace tvx::ui
