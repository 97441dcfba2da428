#include "ui/widgets/FileDialogs.h"

namespace tvx::ui
{
namespace
{
/** JUCE's box with the window manager's close button working: JUCE's box has no title bar of
    its own and ignores the window manager's close request. */
class DialogBox : public juce::FileChooserDialogBox
{
public:
    using juce::FileChooserDialogBox::FileChooserDialogBox;
    void userTriedToCloseWindow() override { exitModalState (0); }
};
} // namespace

FileDialog::FileDialog (const juce::String& titleToShow, const juce::File& start, const juce::String& filePatterns, bool useDesktopDialog)
    : title (titleToShow), initial (start), patterns (filePatterns.trim().isEmpty() ? juce::String ("*") : filePatterns.trim()), desktop (useDesktopDialog), self (std::make_shared<FileDialog*> (this))
{
}

FileDialog::~FileDialog()
{
    self.reset(); // a callback of the box still on its way finds nobody
    if (box != nullptr && box->isCurrentlyModal (false))
        box->exitModalState (0);
    box.reset();
    browser.reset();
}

void FileDialog::launch (int flags, std::function<void (const juce::File&)> done, juce::Component* owner)
{
    callback = std::move (done);
    if (desktop)
    {
        chooser = std::make_unique<juce::FileChooser> (title, initial, patterns, true);
        chooser->launchAsync (flags,
                              [this] (const juce::FileChooser& c)
                              {
                                  auto call = std::move (callback);
                                  if (call)
                                      call (c.getResult());
                              });
        return;
    }

    // As JUCE's own chooser builds its box, with the title bar set while the box is not shown
    // yet: set on a shown box, it gives the box a new desktop window, which ends its modal state.
    const bool files = (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
    const bool folders = (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
    // A dialog of an earlier launch still open closes without a call.
    self = std::make_shared<FileDialog*> (this);
    if (box != nullptr && box->isCurrentlyModal (false))
        box->exitModalState (0);
    box.reset();
    filter = std::make_unique<juce::WildcardFileFilter> (files ? patterns : juce::String(), folders ? "*" : juce::String(), juce::String());
    browser = std::make_unique<juce::FileBrowserComponent> (flags, initial, filter.get(), nullptr);
    box = std::make_unique<DialogBox> (title, juce::String(), *browser,
                                       (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                                       browser->findColour (juce::AlertWindow::backgroundColourId), nullptr);
    box->setUsingNativeTitleBar (true);
    auto* window = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    box->centreAroundComponent (window != nullptr && window->isShowing() ? window : nullptr, 600, 500); // JUCE's default size

    std::weak_ptr<FileDialog*> weak = self;
    box->enterModalState (true, juce::ModalCallbackFunction::create ([weak] (int result)
                                                                     {
                                                                         if (auto alive = weak.lock())
                                                                             (*alive)->finished (result); }),
                          false);
}

void FileDialog::finished (int result)
{
    const auto chosen = result != 0 && browser != nullptr && browser->getNumSelectedFiles() > 0 ? browser->getSelectedFile (0) : juce::File();
    if (box != nullptr)
        box->setVisible (false);
    // The call may end this object (a page that starts the next dialog replaces it): nothing of
    // it is used after the call.
    auto call = std::move (callback);
    if (call)
        call (chosen);
}

} // namespace tvx::ui
