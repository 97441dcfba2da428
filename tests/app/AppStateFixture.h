#pragma once

// An AppState on the engine's fake device type, with HOME and the XDG folders pointed at a
// temporary folder per test, so nothing touches the real user folders, and no sound server
// reachable but a test bed's (the state's cable keeper talks to one through libpulse).

#include "app/state/AppState.h"
#include "engine/audio/AudioEngine.h"
#include "engine/core/ParamKeys.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/NoSoundServer.h"
#define TVX_APP_TESTS_HAVE_ENGINE_PROBE 1

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tvx::test
{
/** Counts the notifications it gets. */
struct CountingListener : AppState::Listener
{
    int params = 0, devices = 0, uiMode = 0;
    void paramsChanged() override { ++params; }
    void devicesChanged() override { ++devices; }
    void uiModeChanged() override { ++uiMode; }
};

class AppStateFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        root = uniqueTempFolder ("tvx-app-");
        for (const char* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        {
            const char* old = std::getenv (variable);
            savedEnvironment.push_back ({ variable, old != nullptr ? juce::String (old) : juce::String(), old != nullptr });
            auto folder = root.getChildFile (juce::String (variable).toLowerCase());
            folder.createDirectory();
            setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
        }
        soundServer = std::make_unique<NoSoundServerButTheBed> (root.getFullPathName().toStdString());
        world.endpoints = endpoints();
    }

    void TearDown() override
    {
        state.reset();
        engine.reset();
        soundServer.reset();
        juce::Logger::setCurrentLogger (nullptr);
        for (const auto& saved : savedEnvironment)
        {
            if (saved.present)
                setenv (saved.name, saved.value.toRawUTF8(), 1);
            else
                unsetenv (saved.name);
        }
        root.deleteRecursively();
    }

    /** Endpoints every test starts with; a test may change `world.endpoints` before start(). */
    virtual std::vector<FakeEndpoint> endpoints()
    {
        return { { "Mikrofon (USB Audio)", true, 1 },
                 { "Headset Mic", true, 1 },
                 { "CABLE Input (VB-Audio Virtual Cable)", false, 2 },
                 { "Lautsprecher (Realtek)", false, 2 },
                 { juce::String::fromUTF8 ("Kopfhörer (Realtek)"), false, 2 } };
    }

    /** Engine and state as the program creates them (the state's timer ticks are run by the
        tests themselves: no message loop runs). */
    void start (bool restoreAudio = true)
    {
        if (engine == nullptr)
            engine = std::make_unique<AudioEngine> ([this]
                                                    {
                                                        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                                                        types.push_back (std::make_unique<FakeDeviceType> ("PulseAudio", world));
                                                        return types; });
        state = std::make_unique<AppState> (*engine, settingsRole, settingsAccess);
        state->setProcessListSource ([this]
                                     { return running; });
        if (restoreAudio)
            state->restoreAudioSetup();
    }

    /** Ends the state as the program does at exit and starts a new one on the same engine. */
    void restart (bool restoreAudio = true)
    {
        state.reset();
        start (restoreAudio);
    }

    /** Ends state and engine, then starts both anew (a full program restart). */
    void restartProgram()
    {
        state.reset();
        engine.reset();
        start();
    }

    /** The newest parameters in the engine's live buffer, if any were published since the last call. */
    bool takePublished (ChainParams& live, ChainParams& playback)
    {
        const bool fresh = engine->liveParams.hasFresh() && engine->playbackParams.hasFresh();
        live = engine->liveParams.takeNewest();
        playback = engine->playbackParams.takeNewest();
        return fresh;
    }

    void drainPublished()
    {
        engine->liveParams.takeNewest();
        engine->playbackParams.takeNewest();
    }

    /** One watchdog step: the engine's status then tells which devices are open. */
    void refreshEngineStatus()
    {
#if TVX_APP_TESTS_HAVE_ENGINE_PROBE
        EngineProbe (*engine).tick();
#else
        engine->timerCallback();
#endif
    }

    /** True when the fake device of that name is open and running. */
    bool isRunning (const juce::String& name)
    {
        auto* d = world.device (name);
        return d != nullptr && d->isPlaying();
    }

    juce::PropertiesFile& settings() { return state->getSettings(); }

    juce::File root;
    AppState::SettingsRole settingsRole = AppState::SettingsRole::owner; ///< for the next start()
    AppState::SettingsAccess settingsAccess; ///< for the next start()
    FakeWorld world;
    juce::StringArray running; ///< the process list the rule checks see
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<AppState> state;

private:
    struct SavedVariable
    {
        const char* name;
        juce::String value;
        bool present;
    };
    std::vector<SavedVariable> savedEnvironment;
    std::unique_ptr<NoSoundServerButTheBed> soundServer;
};

/** Equality of two parameter records by their stored keys. */
inline bool sameParams (const ChainParams& a, const ChainParams& b) { return paramsToMap (a) == paramsToMap (b); }
} // namespace tvx::test
