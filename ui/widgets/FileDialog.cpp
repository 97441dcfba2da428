#include "ui/widgets/FileDialog.h"

#include "app/platform/UserFolders.h"

namespace tvx::ui
{
namespace
{
bool nativeAllowed = true;

/** JUCE's box with the window manager's close button working: JUCE's box has no title bar of
    its own and ignores the window manager's close request. */
class DialogBox : public juce::FileChooserDialogBox
{
public:
    using juce::FileChooserDialogBox::FileChooserDialogBox;
    void userTriedToCloseWindow() override { exitModalState (0); }
};
} // namespace

//==============================================================================
FileBrowserWithOwnRoots::FileBrowserWithOwnRoots (int flags, const juce::File& initial, const juce::FileFilter* filter)
    : juce::FileBrowserComponent (flags, initial, filter, nullptr)
{
    // JUCE's constructor filled the list with its own lookup; ours from here on.
    resetRecentPaths();
}

std::unique_ptr<FileBrowserWithOwnRoots> FileBrowserWithOwnRoots::create (int flags, const juce::File& initial, const juce::FileFilter* filter)
{
    std::unique_ptr<FileBrowserWithOwnRoots> browser;
    platform::withUserDirsKeptFromJuce ([&]
                                        { browser.reset (new FileBrowserWithOwnRoots (flags, initial, filter)); });
    return browser;
}

void FileBrowserWithOwnRoots::listRoots (juce::StringArray& names, juce::StringArray& paths)
{
    // As JUCE lists them on Linux, in its words (its translation gives the program's).
    names.add ("/");
    paths.add ("/");
    names.add (TRANS ("Home folder"));
    paths.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    names.add (TRANS ("Desktop"));
    paths.add (platform::resolveUserFolder ("XDG_DESKTOP_DIR", "~/Desktop").getFullPathName());
}

void FileBrowserWithOwnRoots::getRoots (juce::StringArray& names, juce::StringArray& paths) { listRoots (names, paths); }

//==============================================================================
/** What juce::FileChooser draws without a native dialog, on the browser with our list. */
struct FileDialog::Drawn
{
    Drawn (const FileDialog& owner, int flags)
        : filter ((flags & juce::FileBrowserComponent::canSelectFiles) != 0 ? owner.patterns : juce::String(),
                  (flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {})
        , browser (FileBrowserWithOwnRoots::create (flags, owner.initial, &filter))
        , dialog (owner.title, {}, *browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                  browser->findColour (juce::AlertWindow::backgroundColourId))
    {
    }

    ~Drawn() { dialog.exitModalState (0); }

    juce::WildcardFileFilter filter;
    std::unique_ptr<FileBrowserWithOwnRoots> browser;
    DialogBox dialog;
};

FileDialog::FileDialog (const juce::String& t, const juce::File& i, const juce::String& p)
    : title (t), initial (i), patterns (p)
{
}

FileDialog::~FileDialog() = default;

void FileDialog::setNativeDialogsAllowed (bool allowed) { nativeAllowed = allowed; }

juce::FileChooserDialogBox* FileDialog::getDrawnDialog() const { return drawn != nullptr ? &drawn->dialog : nullptr; }

void FileDialog::launchAsync (int flags, std::function<void (const FileDialog&)> callback, juce::Component* owner)
{
    onDone = std::move (callback);
    results.clear();
    std::weak_ptr<int> token = alive;

    if (nativeAllowed && juce::FileChooser::isPlatformDialogAvailable())
    {
        native = std::make_unique<juce::FileChooser> (title, initial, patterns);
        native->launchAsync (flags, [this, token] (const juce::FileChooser& chooser)
                             {
                                 if (! token.expired())
                                     finished (chooser.getResults()); });
        return;
    }

    drawn = std::make_unique<Drawn> (*this, flags);
    auto* launched = drawn.get();
    // The title bar is set while the box is not shown yet: set on a shown box, it gives the box a
    // new desktop window, which ends its modal state.
    launched->dialog.setUsingNativeTitleBar (true);
    auto* window = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    launched->dialog.centreAroundComponent (window != nullptr && window->isShowing() ? window : nullptr, 600, 500); // JUCE's default size
    launched->dialog.enterModalState (true, juce::ModalCallbackFunction::create ([this, token, launched] (int result)
                                                                                 { drawnFinished (token, launched, result); }),
                                      false);
}

void FileDialog::drawnFinished (const std::weak_ptr<int>& token, const Drawn* launched, int result)
{
    // A dialog closed by a later launch (or by this one going) is no answer.
    if (token.expired() || drawn.get() != launched)
        return;
    juce::Array<juce::File> chosen;
    if (result != 0)
        for (int i = 0; i < drawn->browser->getNumSelectedFiles(); ++i)
            chosen.add (drawn->browser->getSelectedFile (i));
    drawn.reset();
    finished (chosen);
}

void FileDialog::finished (const juce::Array<juce::File>& chosen)
{
    results = chosen;
    if (onDone)
        onDone (*this);
}
} // namespace tvx::ui
