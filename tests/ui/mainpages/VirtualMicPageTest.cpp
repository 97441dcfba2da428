// Virtual microphone page: the tiles by routing and cable state, the cable list, the default
// microphone line right after both buttons, the cable pair button and the hidden privacy button.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "app/platform/Endpoints.h"
#include "app/platform/OpenExternal.h"
#include "app/platform/SoundSettings.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TempFolder.h"
#include "ui/VirtualMicPage.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tvx::ui::test
{
namespace
{

class VirtualMicTest : public MainPagesTest
{
public:
    std::vector<tvx::test::FakeEndpoint> endpoints() override
    {
        auto list = MainPagesTest::endpoints();
        list.push_back ({ "CABLE-A Input (VB-Audio Cable A)", false, 2 });
        if (! withCables)
            list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& e)
                                        { return isCableName (e.name); }),
                        list.end());
        return list;
    }

    bool withCables = true;

    VirtualMicPage& virtualMic()
    {
        auto& v = make<VirtualMicPage>();
        v.engineStatus = [this]
        { return status; };
        v.defaultMicOnServer = []
        { return true; };
        v.defaultMicName = [this] (ServerCallCancel*) // on the page's worker thread
        {
            ++nameReads;
            return defaultName;
        };
        v.showError = [this] (const juce::String& title, const juce::String& message)
        { errors.add (title + ": " + message); };
        return v;
    }

    EngineStatus status = goodStatus();
    juce::String defaultName { "Mikrofon (USB Audio)" };
    std::atomic<int> nameReads { 0 };
    juce::StringArray errors;
};

TEST_F (VirtualMicTest, TilesFollowRoutingAndCable)
{
    auto& v = virtualMic();
    struct Case
    {
        bool routing, found, open;
        float latency;
        const char* output;
        juce::Colour outputColour;
        const char* latencyText;
        juce::Colour latencyColour;
    };
    const std::vector<Case> cases {
        { true, true, true, 29.9f, "Aktiv", Palette::success, "29,9 ms", Palette::success },
        { true, true, true, 30.0f, "Aktiv", Palette::success, "30,0 ms", Palette::warning },
        { false, true, true, 20.0f, "Pausiert", Palette::warning, "–", Palette::textMuted },
        { true, true, false, 20.0f, "Nicht verbunden", Palette::warning, "–", Palette::textMuted },
        { true, false, false, 20.0f, "Nicht verbunden", Palette::warning, "–", Palette::textMuted },
    };
    for (const auto& c : cases)
    {
        engine->cableRouting = c.routing;
        status.cableFound = c.found;
        status.cableOpen = c.open;
        status.latencyMs = c.latency;
        status.cableSampleRate = 44100.0;
        v.tick();
        EXPECT_EQ (v.outputTile.value, utf8 (c.output));
        EXPECT_EQ (v.outputTile.colour, c.outputColour) << c.output;
        EXPECT_EQ (v.latencyTile.value, utf8 (c.latencyText));
        EXPECT_EQ (v.latencyTile.colour, c.latencyColour) << c.latencyText;
        EXPECT_EQ (v.installedTile.value, c.found ? juce::String ("Ja") : utf8 ("Nein – bitte anlegen"));
        EXPECT_EQ (v.installedTile.colour, c.found ? Palette::success : Palette::danger);
        EXPECT_EQ (v.formatTile.value, c.open ? utf8 ("44100 Hz · Stereo (Mono-Stimme)") : utf8 ("–"));
    }
    engine->cableRouting = true;
}

TEST_F (VirtualMicTest, CableListHoldsEveryCableInOrder)
{
    auto& v = virtualMic();
    ASSERT_EQ (v.cableCombo.getNumItems(), 2);
    EXPECT_EQ (v.cableCombo.getItemText (0), "CABLE Input (VB-Audio Virtual Cable)");
    EXPECT_EQ (v.cableCombo.getItemId (1), 2);
    EXPECT_EQ (v.routingToggle.getToggleState(), settings().getBoolValue ("cableRouting", true));
}

class VirtualMicNoCableTest : public VirtualMicTest
{
public:
    VirtualMicNoCableTest() { withCables = false; }
};

TEST_F (VirtualMicNoCableTest, EmptyListSaysNoneWasFound)
{
    auto& v = virtualMic();
    EXPECT_EQ (v.cableCombo.getNumItems(), 0);
    EXPECT_EQ (v.cableCombo.getSelectedId(), 0);
    EXPECT_EQ (v.cableCombo.getTextWhenNothingSelected(), "Kein virtuelles Kabel gefunden");
    v.cableCombo.pick (1);
    EXPECT_EQ (v.cableCombo.getSelectedId(), 0);
}

// Only the cable in use (the stored one) is shown as chosen: with none stored (right after the
// cable was created) nothing is, and the list says so without claiming that none was found.
// Every pick opens the cable, a pick of the entry already shown included (a ComboBox alone
// stays silent then, and the cable stayed closed).
TEST_F (VirtualMicTest, CableListShowsTheCableInUseAndEveryPickOpensIt)
{
    settings().removeValue ("cableDevice");
    engine->closeCableDevice();
    auto& v = virtualMic();
    ASSERT_EQ (v.cableCombo.getNumItems(), 2);
    EXPECT_EQ (v.cableCombo.getSelectedId(), 0);
    EXPECT_EQ (v.cableCombo.getTextWhenNothingSelected(), utf8 ("Kein virtuelles Kabel gewählt"));
    EXPECT_FALSE (settings().containsKey ("cableDevice"));
    setUiLanguage ("en");
    EXPECT_EQ (translateUi (v.cableCombo.getTextWhenNothingSelected()), "No virtual cable chosen");
    setUiLanguage ("de");

    const auto first = v.cableCombo.getItemText (0);
    v.cableCombo.pick (1);
    EXPECT_EQ (settings().getValue ("cableDevice"), first);
    EXPECT_EQ (engine->wantedCableName, first);

    // Shown as chosen while the engine opens it or has it open; stored but not the engine's
    // (its choice was dropped), it is not shown, and picking it opens it again.
    engine->closeCableDevice();
    v.devicesChanged();
    EXPECT_EQ (v.cableCombo.getSelectedId(), 0);
    EXPECT_EQ (settings().getValue ("cableDevice"), first);
    v.cableCombo.pick (1);
    EXPECT_EQ (engine->wantedCableName, first);
    EXPECT_EQ (v.cableCombo.getSelectedId(), 1);

    // A dismissed popup (0) or an id not listed changes nothing.
    for (int id : { 0, 7 })
    {
        v.cableCombo.pick (id);
        EXPECT_EQ (v.cableCombo.getSelectedId(), 1) << id;
        EXPECT_EQ (settings().getValue ("cableDevice"), first) << id;
    }

    // A name stored behind the engine's back (a backup restored for the next start) is not
    // what is in use: the list keeps showing the cable the engine has.
    settings().setValue ("cableDevice", v.cableCombo.getItemText (1));
    v.devicesChanged();
    EXPECT_EQ (v.cableCombo.getSelectedItemIndex(), 0);
    v.cableCombo.pick (2);
    EXPECT_EQ (engine->wantedCableName, v.cableCombo.getItemText (1));
    EXPECT_EQ (v.cableCombo.getSelectedItemIndex(), 1);
}

// Started while the cable is missing, with the cable of an earlier run stored: nothing is shown
// as chosen while it is not there, and once it appears (here made by the button; the keeper,
// the user or the sound server make it the same way) the engine opens it at a watchdog tick,
// the list shows it and the output is active. It used to be listed as chosen and never opened.
TEST_F (VirtualMicNoCableTest, StoredCableThatAppearsIsOpenedAndShownAsChosen)
{
    const juce::String cable = "CABLE Input (VB-Audio Virtual Cable)";
    settings().setValue ("cableDevice", cable);
    restartProgram();
    auto& v = virtualMic();
    v.engineStatus = [this]
    { return engine->getStatus(); };
    EXPECT_EQ (engine->wantedCableName, cable) << "the stored cable stays the engine's choice";
    EXPECT_EQ (settings().getValue ("cableDevice"), cable);
    EXPECT_EQ (v.cableCombo.getNumItems(), 0);
    EXPECT_EQ (v.cableCombo.getTextWhenNothingSelected(), "Kein virtuelles Kabel gefunden");
    v.tick();
    EXPECT_EQ (v.outputTile.value, "Nicht verbunden");

    std::atomic<int> creations { 0 };
    v.createCablePair = [&creations] (ServerCallCancel*)
    {
        ++creations;
        return CablePairState::created;
    };
    v.createCableButton.onClick();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    ASSERT_EQ (creations.load(), 1);

    // The server's event for the new sink.
    world.endpoints.push_back ({ cable, false, 2 });
    world.notifyListChanged();
    runPosted();
    ASSERT_EQ (v.cableCombo.getNumItems(), 1);
    EXPECT_EQ (v.cableCombo.getText(), cable) << "being opened";

    for (int tick = 0; tick < 3 && ! isRunning (cable); ++tick)
        refreshEngineStatus();
    EXPECT_TRUE (isRunning (cable)) << "the watchdog opens the chosen cable within three ticks";
    refreshEngineStatus();
    runPosted();
    v.tick();
    EXPECT_EQ (v.cableCombo.getText(), cable);
    EXPECT_EQ (v.outputTile.value, "Aktiv");
    EXPECT_TRUE (v.routingToggle.getToggleState());
}

TEST_F (VirtualMicTest, DefaultMicrophoneLineRefreshesRightAfterBothButtons)
{
    // The sound server as the state sees it: a default that follows what was set.
    std::string currentId = "usb_mic", currentName = "Mikrofon (USB Audio)";
    DefaultMicAccess access;
    access.getDefaultId = [&] (ServerCallCancel*)
    { return currentId; };
    access.getDefaultName = [&] (ServerCallCancel*)
    { return currentName; };
    access.setDefaultById = [&] (const std::string& id, ServerCallCancel*)
    {
        currentId = id;
        currentName = "Mikrofon (USB Audio)";
        return std::string();
    };
    access.setDefaultByName = [&] (const std::vector<std::string>&, ServerCallCancel*)
    {
        currentId = "cable_out";
        currentName = "CABLE Output";
        return std::string();
    };
    state->setDefaultMicAccess (access);
    settings().removeValue ("prevDefaultMicId");

    auto& v = virtualMic();
    v.defaultMicName = [&] (ServerCallCancel*)
    { return juce::String (currentName); };
    v.tick(); // first tick reads the line
    ASSERT_TRUE (waitForDefaultMicWork (v));
    EXPECT_EQ (v.defaultMicLabel.getText(), "Systemstandard: Mikrofon (USB Audio)");
    EXPECT_FALSE (v.restoreDefaultButton.isEnabled());
    v.tick(); // not a refresh tick
    EXPECT_FALSE (v.isDefaultMicReadRunning());

    v.setDefaultButton.onClick();
    EXPECT_FALSE (v.setDefaultButton.isEnabled());
    ASSERT_TRUE (waitForDefaultMicWork (v));
    EXPECT_EQ (v.defaultMicLabel.getText(), "Systemstandard: CABLE Output");
    EXPECT_TRUE (v.setDefaultButton.isEnabled());
    EXPECT_TRUE (v.restoreDefaultButton.isEnabled());
    EXPECT_EQ (settings().getValue ("prevDefaultMicId"), "usb_mic");

    v.restoreDefaultButton.onClick();
    EXPECT_FALSE (v.restoreDefaultButton.isEnabled());
    ASSERT_TRUE (waitForDefaultMicWork (v));
    EXPECT_EQ (v.defaultMicLabel.getText(), "Systemstandard: Mikrofon (USB Audio)");
    EXPECT_FALSE (settings().containsKey ("prevDefaultMicId"));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    // A failure is shown, and the line is still refreshed.
    access.setDefaultByName = [] (const std::vector<std::string>&, ServerCallCancel*)
    { return std::string (endpointsCableNotFoundMessage); };
    state->setDefaultMicAccess (access);
    v.setDefaultButton.onClick();
    ASSERT_TRUE (waitForDefaultMicWork (v));
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].startsWith ("Standardmikrofon: "));
    state->setDefaultMicAccess ({}); // the callables above refer to this test's locals
}

// What the create button found and did: an error for a failure, nothing for a pair it made,
// and a notice for a pair that was there already (a click that changed nothing to be seen).
TEST_F (VirtualMicTest, CableButtonReportsAndPrivacyIsHidden)
{
    auto& v = virtualMic();
    juce::StringArray notices;
    v.showNotice = [&notices] (const juce::String& title, const juce::String& message)
    { notices.add (title + ": " + message); };
    struct Case
    {
        CablePairState result;
        const char* error; // empty: none shown
        const char* notice; // empty: none shown
        bool kept;
    };
    const Case cases[] = {
        { CablePairState::noServer, cablePairNoServerMessage, "", false },
        { CablePairState::failed, cablePairFailedMessage, "", false },
        { CablePairState::created, "", "", true },
        { CablePairState::present, "", cablePairPresentMessage, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.result);
        state->setCablePairKept (false);
        errors.clear();
        notices.clear();
        v.createCablePair = [&c] (ServerCallCancel*)
        { return c.result; };
        v.createCableButton.onClick();
        ASSERT_TRUE (waitForCableWork (v));
        EXPECT_EQ (errors, *c.error == 0 ? juce::StringArray() : juce::StringArray ("Virtuelles Mikrofon: " + utf8 (c.error)));
        EXPECT_EQ (notices, *c.notice == 0 ? juce::StringArray() : juce::StringArray ("Virtuelles Mikrofon: " + utf8 (c.notice)));
        EXPECT_EQ (state->isCablePairKept(), c.kept);
        EXPECT_TRUE (v.createCableButton.isEnabled());
    }
    state->setCablePairKept (false);

    EXPECT_FALSE (v.privacyButton.isVisible());
    EXPECT_EQ (v.soundSettingsButton.getButtonText(), utf8 ("Soundeinstellungen öffnen"));
    setUiLanguage ("en");
    EXPECT_EQ (translateUi (v.soundSettingsButton.getButtonText()), "Open sound settings");
    EXPECT_EQ (translateUi (v.createCableButton.getButtonText()), "Create virtual cable");
    EXPECT_EQ (translateUi (utf8 (cablePairPresentMessage)), "The virtual cable exists already: \"CABLE Input\" and \"CABLE Output\" are there.");
}

// The removal: shown once a cable is there or kept; it stops keeping the pair before it
// unloads anything and says why a cable made by hand stays.
TEST_F (VirtualMicTest, RemovalStopsKeepingThePair)
{
    auto& v = virtualMic();
    status.cableFound = false;
    v.tick();
    EXPECT_FALSE (v.removeCableButton.isVisible());

    status.cableFound = true;
    v.tick();
    EXPECT_TRUE (v.removeCableButton.isVisible());

    // Kept but not there (the server forgot it): still shown, so keeping can be ended.
    state->keepCablePair();
    status.cableFound = false;
    v.tick();
    EXPECT_TRUE (v.removeCableButton.isVisible());

    struct Case
    {
        CableRemoval result;
        const char* error; // empty: none shown
    };
    const Case cases[] = {
        { CableRemoval::removed, "" },
        { CableRemoval::noneOfOurs, cablePairNotOursMessage },
        { CableRemoval::noServer, cablePairRemoveFailedMessage },
        { CableRemoval::failed, cablePairRemoveFailedMessage },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        state->keepCablePair();
        errors.clear();
        std::atomic<bool> keptWhileRemoving { true };
        v.removeCablePair = [&] (ServerCallCancel*)
        {
            keptWhileRemoving = state->getCableKeeper().isWanted() || state->isCablePairKept();
            return c.result;
        };
        v.removeCableButton.onClick();
        ASSERT_TRUE (waitForCableWork (v));
        EXPECT_FALSE (keptWhileRemoving) << "the keeper could make the pair again right after";
        EXPECT_FALSE (state->isCablePairKept());
        if (*c.error == 0)
            EXPECT_TRUE (errors.isEmpty());
        else
            EXPECT_EQ (errors, juce::StringArray ("Virtuelles Mikrofon: " + utf8 (c.error)));
    }

    setUiLanguage ("en");
    EXPECT_EQ (translateUi (v.removeCableButton.getButtonText()), "Remove virtual cable");
    for (const char* message : { cablePairNotOursMessage, cablePairRemoveFailedMessage })
        EXPECT_NE (translateUi (utf8 (message)), utf8 (message));
}

// The sections had fixed heights (setup 340 px): at a wide window the steps filled half the
// room above the buttons and the status and program sections ended in empty room; at the
// narrowest the buttons squeezed their texts. Now every section ends 12 px below what it holds,
// a text gets the height it needs, and nothing overlaps or is squeezed, in both languages,
// with the removal shown (a cable is there) and hidden.
TEST_F (VirtualMicTest, SectionsFitWhatTheyHoldAtEveryWidthInBothLanguages)
{
    TessavoxLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    auto& v = virtualMic();

    for (const char* language : { "de", "en" })
        for (const bool cable : { true, false })
            for (const int width : { 1400, 1073, 773, 600 })
            {
                setUiLanguage (language);
                status.cableFound = cable;
                v.tick();
                ASSERT_EQ (v.removeCableButton.isVisible(), cable);
                SCOPED_TRACE (juce::String (language) + (cable ? ", removal shown, " : ", removal hidden, ") + juce::String (width) + " px");
                const int height = v.layoutContent (width);
                EXPECT_EQ (height, v.appsSection.getBottom() + 18);

                int previousBottom = 0;
                for (auto* section : { &v.statusSection, &v.setupSection, &v.appsSection })
                {
                    EXPECT_EQ (section->getY(), previousBottom + (previousBottom == 0 ? 20 : 16));
                    previousBottom = section->getBottom();
                    int lowest = 0;
                    juce::Array<juce::Rectangle<int>> placed;
                    for (auto* child : section->getChildren())
                    {
                        if (! child->isVisible())
                            continue;
                        const auto bounds = child->getBounds();
                        lowest = std::max (lowest, bounds.getBottom());
                        for (const auto& other : placed)
                            EXPECT_FALSE (bounds.intersects (other)) << bounds.toString() << " overlaps " << other.toString();
                        placed.add (bounds);
                        if (auto* button = dynamic_cast<juce::TextButton*> (child))
                        {
                            const auto text = translateUi (button->getButtonText());
                            const float needed = lookAndFeel.getTextButtonFont (*button, button->getHeight()).getStringWidthFloat (text) + 16.0f;
                            EXPECT_GE ((float) button->getWidth(), needed) << text << " squeezed";
                        }
                    }
                    EXPECT_EQ (lowest + 12, section->getHeight()) << "room below the content of " << section->title;
                }
                const int c = width - 72;
                EXPECT_EQ (v.stepsText->getHeight(), textHeightFor (*v.stepsText, c));
                EXPECT_EQ (v.appsText->getHeight(), textHeightFor (*v.appsText, c));
            }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setUiLanguage ("de");
}

// Against a server that takes the connection and never answers, each step of a cable call waits
// up to 2 s. The cable buttons hold none of it on the message thread: the click returns at once,
// both buttons stay disabled until the outcome is shown (as before: the error text), the page
// goes on working meanwhile, and it can go while a call is under way.
TEST_F (VirtualMicTest, CableButtonsWaitForNoServer)
{
    using clock = std::chrono::steady_clock;
    constexpr auto stepTimeOut = std::chrono::milliseconds (2000);
    tvx::test::ScratchFolder folder;
    tvx::test::SilentServer server (folder.folder.getChildFile ("silent").getFullPathName().toStdString());
    ASSERT_TRUE (server.listening());
    tvx::test::ScopedEnv pulse ("PULSE_SERVER", ("unix:" + server.path).c_str());
    tvx::test::ScopedEnv display ("DISPLAY", nullptr);

    auto& v = virtualMic(); // the real server calls
    status.cableFound = true;
    v.tick(); // the removal is shown
    // Runs the message loop until the call has reached the server: the loop is free meanwhile.
    auto reachedServer = [&server] (int acceptedBefore)
    {
        for (int i = 0; i < 1000 && server.accepted.load() <= acceptedBefore; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return server.accepted.load() > acceptedBefore;
    };

    struct Case
    {
        juce::TextButton VirtualMicPage::*button;
        const char* error;
    };
    const Case cases[] = {
        { &VirtualMicPage::createCableButton, cablePairNoServerMessage },
        { &VirtualMicPage::removeCableButton, cablePairRemoveFailedMessage },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        errors.clear();
        const int accepted = server.accepted.load();
        const auto since = clock::now();
        (v.*c.button).onClick();
        EXPECT_LT (clock::now() - since, stepTimeOut / 2) << "the click waited for the server";
        ASSERT_TRUE (reachedServer (accepted));
        EXPECT_TRUE (v.isCableWorkRunning());
        EXPECT_FALSE (v.createCableButton.isEnabled());
        EXPECT_FALSE (v.removeCableButton.isEnabled());

        // The page works on meanwhile; a second click starts nothing. The read the first tick
        // started may have counted its name and not yet shown it (a refresh then starts none).
        ASSERT_TRUE (waitForDefaultMicWork (v));
        const int reads = nameReads;
        v.refreshDefaultMic();
        ASSERT_TRUE (waitForDefaultMicWork (v));
        EXPECT_EQ (nameReads, reads + 1);
        v.tick();
        v.devicesChanged();
        (v.*c.button).onClick();
        EXPECT_TRUE (errors.isEmpty());

        ASSERT_TRUE (waitForCableWork (v));
        EXPECT_EQ (errors, juce::StringArray ("Virtuelles Mikrofon: " + utf8 (c.error)));
        EXPECT_EQ (server.accepted.load(), accepted + 1) << "the second click reached the server";
        EXPECT_TRUE (v.createCableButton.isEnabled());
        EXPECT_TRUE (v.removeCableButton.isEnabled());
        EXPECT_FALSE (state->isCablePairKept());
    }

    // The page goes while its call waits on the server: at once, and the call's end finds no page.
    errors.clear();
    const int accepted = server.accepted.load();
    v.createCableButton.onClick();
    ASSERT_TRUE (reachedServer (accepted));
    const auto since = clock::now();
    page.reset();
    EXPECT_LT (clock::now() - since, stepTimeOut / 2) << "the page's end waited for the server";
    runPosted();
    EXPECT_TRUE (errors.isEmpty());
}

// The default-microphone buttons and the periodic read of the default's name against the same
// silent server: a set is up to three calls and a read, a restore a call and a read, 2 s each.
// None of it waits on the message thread; both buttons stay disabled until the outcome (as
// before: the error text) is shown, a read is not asked again while one is under way, and the
// page can go while any of it waits.
TEST_F (VirtualMicTest, DefaultMicButtonsAndReadWaitForNoServer)
{
    using clock = std::chrono::steady_clock;
    constexpr auto stepTimeOut = std::chrono::milliseconds (2000);
    tvx::test::ScratchFolder folder;
    tvx::test::SilentServer server (folder.folder.getChildFile ("silent").getFullPathName().toStdString());
    ASSERT_TRUE (server.listening());
    tvx::test::ScopedEnv pulse ("PULSE_SERVER", ("unix:" + server.path).c_str());
    tvx::test::ScopedEnv display ("DISPLAY", nullptr);

    state->setDefaultMicAccess (DefaultMicAccess::system()); // the real server calls
    auto& v = virtualMic();
    v.defaultMicName = [] (ServerCallCancel* cancel)
    { return tvx::getDefaultMicName (cancel); };
    v.tickCount = 1; // the next refresh tick is the 15th from here
    auto reachedServer = [&server] (int acceptedBefore)
    {
        for (int i = 0; i < 1000 && server.accepted.load() <= acceptedBefore; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return server.accepted.load() > acceptedBefore;
    };
    const auto returnsAtOnce = [&] (const std::function<void()>& step)
    {
        const auto since = clock::now();
        step();
        return clock::now() - since < stepTimeOut / 2;
    };

    struct Case
    {
        juce::TextButton VirtualMicPage::*button;
        const char* error;
        int connections; // a set finds no default name to remember, so it asks no id
    };
    const Case cases[] = {
        { &VirtualMicPage::setDefaultButton, endpointsListFailedMessage, 3 },
        { &VirtualMicPage::restoreDefaultButton, endpointsNoServerMessage, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        settings().setValue ("prevDefaultMicId", "usb_mic");
        v.restoreDefaultButton.setEnabled (true);
        v.defaultMicLabel.setText ("Systemstandard: Mikrofon (USB Audio)", juce::dontSendNotification);
        errors.clear();
        const int accepted = server.accepted.load();
        EXPECT_TRUE (returnsAtOnce ([&]
                                    { (v.*c.button).onClick(); }))
            << "the click waited for the server";
        ASSERT_TRUE (reachedServer (accepted));
        EXPECT_TRUE (v.isDefaultMicWorkRunning());
        EXPECT_FALSE (v.setDefaultButton.isEnabled());
        EXPECT_FALSE (v.restoreDefaultButton.isEnabled());

        // The page works on meanwhile; a second click and a refresh start nothing.
        EXPECT_TRUE (returnsAtOnce ([&]
                                    {
                                        for (int i = 0; i < 15; ++i)
                                            v.tick();
                                        v.refreshDefaultMic();
                                        v.devicesChanged();
                                        (v.*c.button).onClick(); }));
        EXPECT_FALSE (v.isDefaultMicReadRunning());
        EXPECT_FALSE (v.setDefaultButton.isEnabled());
        EXPECT_FALSE (v.restoreDefaultButton.isEnabled());
        EXPECT_TRUE (errors.isEmpty());

        ASSERT_TRUE (waitForDefaultMicWork (v));
        EXPECT_EQ (errors, juce::StringArray ("Standardmikrofon: " + utf8 (c.error)));
        EXPECT_EQ (server.accepted.load(), accepted + c.connections) << "the second click or the refresh reached the server";
        EXPECT_EQ (v.defaultMicLabel.getText(), "") << "the line is read again after the work";
        EXPECT_TRUE (v.setDefaultButton.isEnabled());
        EXPECT_TRUE (v.restoreDefaultButton.isEnabled()) << "the remembered microphone is kept for a retry";
        EXPECT_EQ (settings().getValue ("prevDefaultMicId"), "usb_mic");
    }

    // The periodic read: asked on the worker, shown when the answer comes, not asked again
    // while it is under way.
    v.defaultMicLabel.setText ("Systemstandard: Mikrofon (USB Audio)", juce::dontSendNotification);
    v.tickCount = 0;
    int accepted = server.accepted.load();
    EXPECT_TRUE (returnsAtOnce ([&]
                                { v.tick(); }))
        << "the refresh tick waited for the server";
    EXPECT_TRUE (v.isDefaultMicReadRunning());
    ASSERT_TRUE (reachedServer (accepted));
    EXPECT_TRUE (returnsAtOnce ([&]
                                {
                                    for (int i = 0; i < 15; ++i)
                                        v.tick(); }));
    EXPECT_EQ (v.defaultMicLabel.getText(), "Systemstandard: Mikrofon (USB Audio)");
    EXPECT_TRUE (v.setDefaultButton.isEnabled()) << "a read holds no button";
    ASSERT_TRUE (waitForDefaultMicWork (v));
    EXPECT_EQ (server.accepted.load(), accepted + 1) << "a second read was asked while one was under way";
    EXPECT_EQ (v.defaultMicLabel.getText(), "");

    // The page goes while a button's work waits on the server, and while a read does.
    for (const bool read : { false, true })
    {
        auto& page2 = virtualMic();
        page2.defaultMicName = [] (ServerCallCancel* cancel)
        { return tvx::getDefaultMicName (cancel); };
        errors.clear();
        accepted = server.accepted.load();
        if (read)
            page2.refreshDefaultMic();
        else
            page2.setDefaultButton.onClick();
        ASSERT_TRUE (reachedServer (accepted));
        const auto since = clock::now();
        page.reset();
        EXPECT_LT (clock::now() - since, stepTimeOut / 2) << "the page's end waited for the server";
        runPosted();
        EXPECT_TRUE (errors.isEmpty());
    }
    state->setDefaultMicAccess ({});
}

TEST (SoundSettings, PavucontrolFirstThenTheDesktopsOwnThenNothing)
{
    struct Case
    {
        std::vector<std::string> installed;
        std::string desktop;
        std::vector<std::string> command;
    };
    const std::vector<Case> cases {
        { { "pavucontrol", "gnome-control-center" }, "GNOME", { "/usr/bin/pavucontrol", "--tab=4" } },
        { { "gnome-control-center" }, "ubuntu:GNOME", { "/usr/bin/gnome-control-center", "sound" } },
        { { "systemsettings" }, "KDE", { "/usr/bin/systemsettings", "kcm_pulseaudio" } },
        { { "systemsettings" }, "GNOME", {} },
        { {}, "KDE", {} },
        { { "gnome-control-center" }, "", {} },
    };
    for (const auto& c : cases)
    {
        const auto find = [&c] (const std::string& name)
        {
            for (const auto& program : c.installed)
                if (program == name)
                    return "/usr/bin/" + name;
            return std::string();
        };
        EXPECT_EQ (platform::findSoundSettingsCommand (find, c.desktop), c.command) << c.desktop;
    }
    EXPECT_TRUE (platform::findSoundSettingsCommand ({}, "GNOME").empty());
    EXPECT_EQ (platform::findProgramInPath ("../sh"), std::string());
    EXPECT_FALSE (platform::startDetached ({}));
}

} // namespace
} // namespace tvx::ui::test
