/*
 * Checks that the ALSA device type offers users only the default device and real sound cards, and
 * that the engine starts on a microphone that opens. The name filter is tested alone first,
 * against one list it must reject and one it must accept. The fixture then puts the rejected names
 * into a fake device world, which the wrapped type reads directly in one test and through a whole
 * engine in the other. Tests change endpoints in that shared world to make a device fail.
 */
#include "engine/audio/AlsaDeviceType.h"
#include "engine/audio/AudioEngine.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

namespace
{
using tvx::test::FakeEndpoint;
using tvx::test::FakeWorld;

// Names as JUCE's ALSA type shows them on Debian 12 with the ALSA plugins installed.
const char* const pluginNames[] = { "PulseAudio Sound Server",
                                    "Rate Converter Plugin Using Libav/FFmpeg Library",
                                    "Rate Converter Plugin Using Samplerate Library",
                                    "Rate Converter Plugin Using Speex Resampler",
                                    "JACK Audio Connection Kit",
                                    "Open Sound System",
                                    "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)",
                                    "Plugin for channel upmix (4,6,8)",
                                    "Plugin for channel downmix (stereo) with a simple spacialization",
                                    "Playback/recording through the PulseAudio sound server",
                                    "HDA Intel PCH, ALC892 Analog; 5.1 Surround output to Front, Center, Rear and Subwoofer speakers" };

// The third name contains a plugin's full name and must still pass, so searching for plugin names
// anywhere in the text would be wrong. The card name alone does not decide either: the same HDA
// card is accepted here for its front output and rejected above for 5.1 surround.
const char* const userNames[] = { "Default ALSA Output",
                                  "Default ALSA Input",
                                  "Default ALSA Output (currently PulseAudio Sound Server)",
                                  "HDA Intel PCH, ALC892 Analog; Front output / input",
                                  "HDA Intel PCH, ALC892 Analog; Direct sample snooping device",
                                  "USB Audio CODEC, USB Audio; Direct hardware device without any conversions",
                                  "HDA Intel PCH, HDMI 0; HDMI Audio Output" };

TEST (AlsaDeviceNames, OnlyDefaultAndSoundCardsAreOffered)
{
    for (auto* n : pluginNames)
        EXPECT_FALSE (tvx::isAlsaUserDeviceName (n)) << n;
    for (auto* n : userNames)
        EXPECT_TRUE (tvx::isAlsaUserDeviceName (n)) << n;
}

class AlsaDeviceTypeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Plugins go in first, so the two usable inputs sit at raw positions 11 and 12 and must
        // come out of the filter as 0 and 1.
        for (auto* n : pluginNames)
            world.endpoints.push_back (FakeEndpoint { n, true, 2 });
        world.endpoints.push_back (FakeEndpoint { "USB Audio CODEC, USB Audio; Front output / input", true, 1 });
        world.endpoints.push_back (FakeEndpoint { "Default ALSA Input", true, 2 });
        world.endpoints.push_back (FakeEndpoint { "PulseAudio Sound Server", false, 2 });
        world.endpoints.push_back (FakeEndpoint { "Open Sound System", false, 2 });
        world.endpoints.push_back (FakeEndpoint { "Default ALSA Output", false, 2 });
    }

    // The factory captures the fixture, so the engine must not outlive it; the tests hold it in a
    // local variable.
    std::unique_ptr<tvx::AudioEngine> makeEngine()
    {
        auto engine = std::make_unique<tvx::AudioEngine> ([this]
                                                          {
                                                              std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                                                              types.push_back (std::make_unique<tvx::AlsaDeviceType> (
                                                                  std::make_unique<tvx::test::FakeDeviceType> ("ALSA", world)));
                                                              return types; });
        // With the watchdog stopped, no timed tick can reopen a device between a test's steps.
        tvx::test::EngineProbe (*engine).stopWatchdog();
        return engine;
    }

    // Declared before the world, so JUCE is up first and shut down last.
    juce::ScopedJuceInitialiser_GUI juceInit;
    FakeWorld world;
};

TEST_F (AlsaDeviceTypeTest, ListsTheDefaultFirstAndNoPlugins)
{
    tvx::AlsaDeviceType type (std::make_unique<tvx::test::FakeDeviceType> ("ALSA", world));
    type.scanForDevices();
    // The fake's default index is 0, a plugin: the first user device stands in for it.
    EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ({ "USB Audio CODEC, USB Audio; Front output / input", "Default ALSA Input" }));
    EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ({ "Default ALSA Output" }));
    EXPECT_EQ (type.getDefaultDeviceIndex (true), 0);
    // The world does contain this output, so null means the name is refused, not that it is
    // absent.
    EXPECT_EQ (type.createDevice ({}, "Open Sound System"), nullptr);
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ({}, "Default ALSA Input"));
    ASSERT_NE (device, nullptr);
    // The index counts within the filtered list: 1, where the raw list has 12.
    EXPECT_EQ (type.getIndexOfDevice (device.get(), true), 1);
}

TEST_F (AlsaDeviceTypeTest, DefaultStartSkipsAMicrophoneThatDoesNotOpen)
{
    // This is entry 0 of the filtered inputs and thus the default, so the start has to move on to
    // entry 1.
    world.find ("USB Audio CODEC, USB Audio; Front output / input", true)->failOpen = true;
    auto engine = makeEngine();
    EXPECT_EQ (engine->deviceTypeName, "ALSA");
    EXPECT_EQ (engine->openDefaultInputDevice(), "");
    // The failed first attempt must leave no error behind once another microphone has opened.
    EXPECT_EQ (engine->getStatus().inputError, "");
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (tvx::test::EngineProbe (*engine).inputManager()), "Default ALSA Input");

    // Nothing that opens: the open failure, and no device.
    world.find ("Default ALSA Input", true)->failOpen = true;
    // The plugin inputs could still open here, so an error also shows that they are not used as a
    // last resort.
    EXPECT_NE (engine->openDefaultInputDevice(), "");
}
} // namespace
