#pragma once

#include "app/platform/Endpoints.h"
#include "engine/audio/AudioEngine.h"
#include "ui/widgets/Page.h"

#include <functional>
#include <memory>
#include <string>

namespace tvx::ui
{

/** Page 8: whether the processed voice reaches other programs through the virtual cable; the
    cable output and routing, connecting, creating the cable pair, the system's default
    microphone, and how to set up common voice programs. */
class VirtualMicPage : public Page
{
public:
    explicit VirtualMicPage (tvx::AppState& state);
    ~VirtualMicPage() override;

    void tick() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** Reads the system's default microphone again: the restore button at once, the line when
        the sound server's answer comes (asked on a worker thread; nothing new is asked while a
        read or a default-microphone button's work is under way). */
    void refreshDefaultMic();

    /** What the two default-microphone buttons do: the server calls on a worker thread, then
        the settings, the line and an error (to `showError`) on the message thread. Return at
        once; both buttons stay disabled until the outcome is shown. */
    void setCableAsDefaultMic();
    void restorePreviousDefaultMic();

    /** True while a default-microphone button's work talks to the sound server (message thread). */
    bool isDefaultMicWorkRunning() const noexcept { return defaultMicWork.running(); }
    /** True while a read of the default microphone's name is under way (message thread). */
    bool isDefaultMicReadRunning() const noexcept { return defaultMicRead.running(); }

    /** Creates the cable pair on a worker thread, then lists it; an error goes to `showError`,
        a pair that was there already is told through `showNotice`. Returns at once: the cable
        buttons stay disabled until the outcome is shown. */
    void createCable();

    /** Stops keeping the pair, then removes the program's own pair (never one made by hand) on
        a worker thread; an error goes to `showError`. Returns at once, as createCable. */
    void removeCable();

    /** True while a create or remove talks to the sound server (message thread). */
    bool isCableWorkRunning() const noexcept { return cableWork != nullptr && cableWorkPending; }

    /** Where the tick takes the engine status from (the engine by default; tests put in theirs). */
    std::function<EngineStatus()> engineStatus;
    /** The name of the system's default microphone (the sound server's default source). Runs
        on a worker thread and ends at once when its argument is cancelled (the page goes). */
    std::function<juce::String (tvx::ServerCallCancel*)> defaultMicName;
    /** Whether the default microphone is the sound server's to ask (message thread): only while
        the engine runs on it, not on the ALSA fallback nor in the screenshot mode, which must not
        reach a server. Otherwise the line stays empty. */
    std::function<bool()> defaultMicOnServer;
    /** Creates the cable pair for the session (what was missing of it) and says what it found.
        Runs on a worker thread and ends at once when its argument is cancelled (the page goes). */
    std::function<tvx::CablePairState (tvx::ServerCallCancel*)> createCablePair;
    /** Removes the program's own cable pair; runs as createCablePair. */
    std::function<tvx::CableRemoval (tvx::ServerCallCancel*)> removeCablePair;
    /** Shows an error to the user (an asynchronous warning box by default). */
    std::function<void (const juce::String& title, const juce::String& message)> showError;
    /** Tells the user something that is no error (an asynchronous information box by default). */
    std::function<void (const juce::String& title, const juce::String& message)> showNotice;

    Section statusSection;
    Section setupSection;
    Section appsSection;
    StatusTile installedTile;
    StatusTile outputTile;
    StatusTile formatTile;
    StatusTile latencyTile;
    juce::ToggleButton routingToggle;
    PickList cableCombo; ///< every pick opens the cable, the one shown included
    juce::TextButton setDefaultButton;
    juce::TextButton restoreDefaultButton;
    juce::Label defaultMicLabel;
    int tickCount = 0;
    juce::TextButton autoConnectButton;
    juce::TextButton createCableButton; ///< takes the place of the driver download on this system
    juce::TextButton removeCableButton; ///< shown once a cable is there or kept
    juce::TextButton soundSettingsButton;
    juce::TextButton privacyButton; ///< no such setting here: kept hidden
    std::unique_ptr<juce::Label> stepsText;
    std::unique_ptr<juce::Label> appsText;

private:
    class ServerWork;
    void startCableWork (std::function<juce::String (tvx::ServerCallCancel*)> work, std::function<void (const juce::String&)> done);
    void cableWorkDone();

    std::unique_ptr<ServerWork> cableWork;
    bool cableWorkPending = false;

    /** A worker whose outcome (a function applied to the page on the message thread) is still
        to come. */
    struct WorkSlot
    {
        std::unique_ptr<ServerWork> thread;
        bool pending = false;
        bool running() const noexcept { return thread != nullptr && pending; }
    };
    using Outcome = std::function<void (VirtualMicPage&)>;
    void startWork (WorkSlot VirtualMicPage::*slot, std::function<Outcome (tvx::ServerCallCancel*)> work);
    /** A default-microphone button's work: `serverStep` runs on the worker with a copy of the
        access and gives the settings half, which runs on the message thread and returns the error
        (empty when it went well); the default microphone's name is read right after the server
        step, from the same worker. Nothing starts while such work runs. */
    using SettingsStep = std::function<juce::String (VirtualMicPage&)>;
    void startDefaultMicWork (std::function<SettingsStep (const tvx::DefaultMicAccess&, tvx::ServerCallCancel*)> serverStep);
    /** After a default-microphone button's work: buttons, the line, the tiles, and its error if any. */
    void defaultMicWorkDone (const juce::String& name, const juce::String& error);
    void showDefaultMicName (const juce::String& name);
    /** The name reader for a worker thread, decided on the message thread (defaultMicOnServer). */
    std::function<juce::String (tvx::ServerCallCancel*)> nameReader();

    WorkSlot defaultMicWork; ///< a default-microphone button's server calls
    WorkSlot defaultMicRead; ///< the periodic read of the default microphone's name
};

} // namespace tvx::ui
