#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tvx::ui
{

/** A file dialog that opens asynchronously: the desktop's own (zenity or kdialog) where one is
    installed, else JUCE's. JUCE's gets the window manager's title bar and border before it is
    shown, so it can be moved like any window, and opens centred on the window of its owner
    (JUCE's own box had neither: it could not be moved, and the first one opened at the screen's
    corner). The owner keeps the object while the dialog is open; destroying it closes the dialog
    without a call. */
class FileDialog
{
public:
    /** `title` as shown (translated by the caller), `initial` the file or folder it starts at,
        `patterns` like "*.json;*.txt" (empty: every file). */
    FileDialog (const juce::String& title, const juce::File& initial, const juce::String& patterns,
                bool useDesktopDialog = juce::FileChooser::isPlatformDialogAvailable());
    ~FileDialog();

    /** Opens the dialog (juce::FileBrowserComponent flags); `done` gets the chosen file, or an
        empty juce::File when it was cancelled: once, later, on the message thread. */
    void launch (int flags, std::function<void (const juce::File&)> done, juce::Component* owner);

    /** JUCE's dialog box while it is open; nullptr for none or a desktop dialog. */
    juce::FileChooserDialogBox* getDialogBox() const noexcept { return box.get(); }

    const juce::String title;
    const juce::File initial;
    const juce::String patterns;

private:
    void finished (int result);

    bool desktop;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::WildcardFileFilter> filter;
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<juce::FileChooserDialogBox> box;
    std::function<void (const juce::File&)> callback;
    std::shared_ptr<FileDialog*> self; ///< what the box's callback holds weakly
};

} // namespace tvx::ui
