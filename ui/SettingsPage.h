#pragma once

#include "ui/widgets/Page.h"

#include <functional>
#include <memory>

namespace juce
{
class ColourSelector;
}

namespace tvx::ui
{

/** Page 10: UI mode and language, theme and accent colour, autostart and closing to the tray,
    audio device type, sample rate and buffer size, backups, the log and data folders. Language,
    theme and accent are stored and then rebuild the window from a posted message, never inside
    the handler, because the rebuild deletes this page. */
class SettingsPage : public Page
{
public:
    explicit SettingsPage (tvx::AppState& state);
    ~SettingsPage() override;

    int layoutContent (int width) override;
    void uiModeChanged() override;
    void devicesChanged() override {}

    /** Stores the accent ("#RRGGBB", empty for alpha 0), then asks for the rebuild. */
    static void applyAccent (tvx::AppState& state, juce::Colour colour);
    /** When the selector is deleted (its call-out box closed), its colour becomes the accent
        from a posted message. Holds only the state, so the page may be gone by then. */
    static void watchColourSelector (tvx::AppState& state, juce::ColourSelector& selector);
    /** Refills the device type box and selects the engine's rate and buffer size. */
    void refreshEngineControls();

    class Swatch : public juce::Button
    {
    public:
        explicit Swatch (juce::Colour c)
            : juce::Button ({}), colour (c) {}
        ~Swatch() override = default;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        juce::Colour colour;
        bool selected = false;
    };

    /** Where a folder is opened (the desktop's opener by default; tests put in theirs). */
    std::function<bool (const juce::File&)> openFolder;
    /** Whether autostart is on, and switching it (the XDG entry by default). */
    std::function<bool()> isAutostartOn;
    std::function<void (bool)> setAutostartOn;

    static std::unique_ptr<FileDialog> createBackupSaveChooser (const juce::File& initial);
    static std::unique_ptr<FileDialog> createBackupOpenChooser();
    /** The message after a restore (German): the request to restart and, when the backup held
        anything not taken, the first ten of those. */
    static juce::String restoredText (const juce::StringArray& leftOut);
    /** "Tessavox Pro  ·  <version>  ·  Audio wird nur lokal auf diesem PC verarbeitet". */
    static juce::String aboutText (const juce::String& version);

    Section controlSection;
    Section appearanceSection;
    Section systemSection;
    Section engineSection;
    Section dataSection;
    juce::ComboBox uiModeBox;
    juce::ComboBox deviceTypeBox;
    juce::ComboBox sampleRateBox;
    juce::ComboBox bufferSizeBox;
    juce::ComboBox themeBox;
    juce::ComboBox languageBox;
    juce::OwnedArray<Swatch> swatches;
    juce::TextButton customColourButton;
    juce::TextButton defaultAccentButton;
    juce::ToggleButton autostartToggle;
    juce::ToggleButton closeToTrayToggle;
    juce::TextButton backupButton;
    juce::TextButton restoreButton;
    juce::TextButton logFolderButton;
    juce::TextButton dataFolderButton;
    juce::Label aboutLabel;
    std::unique_ptr<FileDialog> fileChooser;

private:
    void rateOrBufferChanged();
    void openColourChooser();
};

} // namespace tvx::ui
