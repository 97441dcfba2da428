#pragma once

// The application object in the test process: HOME and the XDG folders in a temporary folder,
// the engine on fake devices, quitting and message boxes recorded instead of done, and the tray
// host and window manager as the test says.

#include "program/Application.h"
#include "tests/app/AppStateFixture.h"
#include "tests/ui/widgets/GuiFixture.h"

#include <cstdlib>

namespace tvx::test
{

class ProgramFixture : public AppStateFixture
{
public:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        // As in the program: JUCE installs its X error handlers only for a standalone
        // application, and without them a bare X server's missing WM_STATE atom ends the process.
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
            { return nullptr; };
        ui::test::initialiseGui();
    }

    void TearDown() override
    {
        if (app != nullptr && ! shutDown)
            app->shutdown();
        app.reset();
        pump();
        AppStateFixture::TearDown();
    }

    static bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr && *std::getenv ("DISPLAY") != 0; }

    /** The application with fake devices; `tray` says whether a tray host is present. */
    TessavoxApplication& makeApp (bool tray)
    {
        app = std::make_unique<TessavoxApplication> (
            [this]
            {
                ++deviceTypeRequests;
                std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                types.push_back (std::make_unique<FakeDeviceType> ("PulseAudio", world));
                return types;
            });
        app->trayHostPresent = [tray]
        { return tray; };
        // The fake host docks every icon it is given; the fake desktop has a window manager.
        app->trayIconDocked = [this]
        { return app != nullptr && app->getTrayIcon() != nullptr; };
        app->windowManagerPresent = [this]
        { return windowManager; };
        app->quitHandler = [this]
        { ++quitRequests; };
        app->showBox = [this] (bool warning, const juce::String&, const juce::String& text)
        { boxes.add ((warning ? "warning: " : "info: ") + text); };
        return *app;
    }

    void shutdownApp()
    {
        app->shutdown();
        shutDown = true;
    }

    /** Lets posted steps run. */
    static void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Closes every open message box. */
    static void closeDialogs()
    {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                alert->exitModalState (0);
        pump (50);
    }

    /** Reads the settings file from disk as the next start would. */
    static juce::String storedValue (const juce::String& key)
    {
        auto xml = juce::XmlDocument::parse (getSettingsFile());
        if (xml == nullptr)
            return {};
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
        return {};
    }

    std::unique_ptr<TessavoxApplication> app;
    bool shutDown = false;
    int quitRequests = 0;
    int deviceTypeRequests = 0;
    bool windowManager = true;
    juce::StringArray boxes;
};

} // namespace tvx::test
