#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tvx::ui
{
/** JUCE's file browser with the folder list the program gives it: "/", the home folder and the
    desktop, the desktop read from ~/.config/user-dirs.dirs the bounded way. JUCE's own list asks
    for the desktop folder at every change of folder, and JUCE reads that file whole and blocking
    for it: a FIFO there froze the window, a link to /dev/zero filled the memory until the
    program ended. The one list JUCE's constructor makes itself is made with HOME kept from
    that file when it is unsafe (platform::withUserDirsKeptFromJuce), then replaced. */
class FileBrowserWithOwnRoots : public juce::FileBrowserComponent
{
public:
    /** Made through create(), so that JUCE's constructor never meets an unsafe file. */
    static std::unique_ptr<FileBrowserWithOwnRoots> create (int flags, const juce::File& initial, const juce::FileFilter* filter);

    void getRoots (juce::StringArray& names, juce::StringArray& paths) override;

    /** Folders of the list as the program gives them (the same as getRoots). */
    static void listRoots (juce::StringArray& names, juce::StringArray& paths);

private:
    FileBrowserWithOwnRoots (int flags, const juce::File& initial, const juce::FileFilter* filter);
};

/** The program's file and folder dialogs (backup, restore, presets, recordings folder, export),
    asynchronous like juce::FileChooser::launchAsync and with the same flags. With zenity or
    kdialog installed it is JUCE's native dialog (another program); without, the dialog JUCE
    draws, on a FileBrowserWithOwnRoots. That one gets the window manager's title bar and border
    before it is shown, so it can be moved like any window, opens centred on the owner's window
    (JUCE's own box had neither: it could not be moved, and the first one opened at the
    screen's corner), and the title bar's close button cancels it. Message thread; the callback
    is not called once the dialog is gone. */
class FileDialog
{
public:
    FileDialog (const juce::String& title, const juce::File& initial, const juce::String& patterns);
    ~FileDialog();

    /** `owner`: a component of the window the drawn dialog is centred on (none: the screen). */
    void launchAsync (int flags, std::function<void (const FileDialog&)> callback, juce::Component* owner = nullptr);

    /** The chosen file or folder; none when cancelled. */
    juce::File getResult() const { return results.isEmpty() ? juce::File() : results.getFirst(); }
    const juce::Array<juce::File>& getResults() const { return results; }

    /** The dialog JUCE draws, while one is open (tests). */
    juce::FileChooserDialogBox* getDrawnDialog() const;

    /** False: the drawn dialog even with zenity or kdialog installed (tests). */
    static void setNativeDialogsAllowed (bool allowed);

private:
    struct Drawn;
    void drawnFinished (const std::weak_ptr<int>& token, const Drawn* launched, int result);
    void finished (const juce::Array<juce::File>& chosen);

    juce::String title;
    juce::File initial;
    juce::String patterns;
    std::unique_ptr<juce::FileChooser> native;
    std::unique_ptr<Drawn> drawn;
    juce::Array<juce::File> results;
    std::function<void (const FileDialog&)> onDone;
    std::shared_ptr<int> alive = std::make_shared<int> (0);
};
} // namespace tvx::ui
