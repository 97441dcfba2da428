// The program's file dialogs on a real screen where JUCE draws them (no zenity or kdialog; run
// under `xvfb-run -a`, skipped without a display), with ~/.config/user-dirs.dirs a FIFO or a link
// to /dev/zero: "Sicherung erstellen", "Sicherung wiederherstellen", "Ordner wählen" (recordings),
// "Preset importieren", "Preset exportieren" and a recording's "Export ..." each open, change
// folder and close. JUCE's own
// folder list read that file whole and blocking: the FIFO froze the window, the link ended the
// program with std::bad_alloc after 1.97 GB.

#include "tests/program/ProgramTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include "ui/SettingsPage.h"
#include "ui/pages/PresetsPage.h"
#include "ui/pages/RecordingPage.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tvx::test
{
namespace
{
/** While it lives, lets a reader that waits in its open of the FIFO at `path` go on (an open for
    writing, closed at once) once it has waited more than two seconds, and notes that it had to. */
class FifoWatch
{
public:
    explicit FifoWatch (std::string p)
        : path (std::move (p)), thread ([this]
                                        { run(); }) {}
    ~FifoWatch()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> released { false };

private:
    void run()
    {
        int heldFor = 0;
        while (! stop)
        {
            struct stat info
            {
            };
            if (::lstat (path.c_str(), &info) == 0 && S_ISFIFO (info.st_mode))
                if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                {
                    // A write open without blocking succeeds only while a reader has it open.
                    if (++heldFor > 100)
                    {
                        released = true;
                        heldFor = 0;
                        ::close (fd);
                        continue;
                    }
                    ::close (fd);
                }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    const std::string path;
    std::atomic<bool> stop { false };
    std::thread thread;
};

using FileDialogScreenTest = ProgramFixture;

TEST_F (FileDialogScreenTest, EveryDialogOpensMovesAndClosesWithAnyUserDirsFile)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

#if ! TVX_SPECIAL_FILES_SANITIZED
    // Should a dialog read the link to /dev/zero again, the test fails at 1 GB more, not the machine.
    limitAddressSpaceToNowPlus ((rlim_t) 1024 * 1024 * 1024);
#endif

    ui::FileDialog::setNativeDialogsAllowed (false);
    auto& application = makeApp (true);
    application.initialiseWith ({});
    auto& state = *application.getAppState();
    state.setUiMode (2); // every page
    application.rebuildMainWindow();
    pump();
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    auto& component = *window->getMainComponent();
    auto* settings = dynamic_cast<ui::SettingsPage*> (component.getPage (ui::settingsPage));
    auto* recording = dynamic_cast<ui::RecordingPage*> (component.getPage (ui::recordingPage));
    auto* presets = dynamic_cast<ui::PresetsPage*> (component.getPage (ui::presetsPage));
    ASSERT_TRUE (settings != nullptr && recording != nullptr && presets != nullptr);
    presets->refreshList();
    presets->presetList.selectRow (0);

    const std::pair<const char*, std::function<ui::FileDialog*()>> dialogs[] = {
        { "backup", [settings]
          { settings->backupButton.onClick(); return settings->fileChooser.get(); } },
        { "restore", [settings]
          { settings->restoreButton.onClick(); return settings->fileChooser.get(); } },
        { "recordings folder", [recording]
          { recording->chooseFolderButton.onClick(); return recording->fileChooser.get(); } },
        { "preset import", [presets]
          { presets->importFile(); return presets->presetFileChooser.get(); } },
        { "preset export", [presets]
          { presets->exportSelected(); return presets->presetFileChooser.get(); } },
        { "recording export", [recording]
          {
              // A processed take to export.
              recording->processedTrack = std::make_shared<const std::vector<float>> (4800, 0.1f);
              recording->exportButton.onClick();
              return recording->fileChooser.get(); } },
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto dirs = home.getChildFile (".config/user-dirs.dirs");
    const auto elsewhere = home.getChildFile ("Aufnahmen");
    ASSERT_TRUE (elsewhere.createDirectory());
    for (const auto kind : { Planted::fifo, Planted::zeroLink })
    {
        SCOPED_TRACE (plantedName (kind));
        ASSERT_TRUE (plantSpecialFile (dirs.getFullPathName().toStdString(), kind));
        FifoWatch watch (dirs.getFullPathName().toStdString());
        for (const auto& [name, open] : dialogs)
        {
            SCOPED_TRACE (name);
            auto* dialog = open();
            ASSERT_NE (dialog, nullptr);
            pump (50);
            auto* box = dialog->getDrawnDialog();
            ASSERT_NE (box, nullptr);
            EXPECT_TRUE (box->isShowing());
            auto* browser = dynamic_cast<juce::FileBrowserComponent*> (box->getContentComponent()->getChildComponent (0));
            if (browser == nullptr)
                for (auto* child : box->getContentComponent()->getChildren())
                    if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
                        browser = b;
            ASSERT_NE (browser, nullptr);
            browser->setRoot (elsewhere);
            browser->setRoot (home);
            pump (50);
            // With TVX_FILE_DIALOG_SNAPSHOTS set, each dialog as drawn.
            if (const char* folder = std::getenv ("TVX_FILE_DIALOG_SNAPSHOTS"))
            {
                juce::File (folder).createDirectory();
                juce::FileOutputStream stream (juce::File (folder).getChildFile (juce::String (name).replace (" ", "-") + ".png"));
                stream.setPosition (0);
                stream.truncate();
                juce::PNGImageFormat().writeImageToStream (box->createComponentSnapshot (box->getLocalBounds()), stream);
            }
            box->exitModalState (0);
            pump (50);
            EXPECT_EQ (dialog->getDrawnDialog(), nullptr) << "still open";
            EXPECT_EQ (dialog->getResult(), juce::File());
        }
        EXPECT_FALSE (watch.released) << "a dialog waited in the FIFO's open";
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("HOME", {}), home.getFullPathName());
    }
    ui::FileDialog::setNativeDialogsAllowed (true);
}
} // namespace
} // namespace tvx::test
