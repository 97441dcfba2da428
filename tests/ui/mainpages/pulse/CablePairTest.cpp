// Creating the cable pair against a running sound server makes the virtual microphone page find
// it. Skips without a server (the no-server message is tested through the page's seam) and
// outside the private server that pulse_cable.sh starts.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "app/platform/Endpoints.h"
#include "engine/audio/AudioEngine.h"
#include "tests/support/TestBedGuard.h"
#include "ui/VirtualMicPage.h"

#include <cstdlib>

namespace tvx::ui::test
{
namespace
{

/** The real device types (PulseAudio when a server answers), with the test's own folders. */
class CablePairTest : public MainPagesTest
{
public:
    void SetUp() override
    {
        // The sound server is found through XDG_RUNTIME_DIR or PULSE_SERVER; keep the caller's.
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        if (runtime != nullptr && std::getenv ("PULSE_SERVER") == nullptr)
            setenv ("PULSE_SERVER", (std::string ("unix:") + runtime + "/pulse/native").c_str(), 0);
        MainPagesTest::SetUp();
    }
};

TEST_F (CablePairTest, CreatedPairIsFoundByThePage)
{
    // Loading modules changes the server for its whole session: only on the private test server.
    if (std::getenv ("TVX_PRIVATE_PULSE") == nullptr)
        GTEST_SKIP() << "runs only on the private server of pulse_cable.sh (TVX_PRIVATE_PULSE)";
    tvx::test::TestBedGuard bed; // the server has no cable again afterwards, whatever happens here
    state.reset();
    engine = std::make_unique<AudioEngine>();
    if (! engine->getDeviceTypeNames().contains (AudioEngine::preferredTypeName))
        GTEST_SKIP() << "no sound server answers";
    state = std::make_unique<AppState> (*engine);
    engine->setDeviceType (AudioEngine::preferredTypeName);

    auto& v = make<VirtualMicPage>();
    juce::StringArray errors;
    v.showError = [&errors] (const juce::String&, const juce::String& message)
    { errors.add (message); };
    EXPECT_EQ (v.createCable(), juce::String());
    EXPECT_TRUE (cableSinkExists());
    EXPECT_GE (v.cableCombo.getNumItems(), 1);
    bool found = false;
    for (int i = 0; i < v.cableCombo.getNumItems(); ++i)
        found = found || v.cableCombo.getItemText (i).contains ("CABLE Input");
    EXPECT_TRUE (found);

    v.engineStatus = [this]
    { return engine->getStatus(); };
    v.tick();
    EXPECT_EQ (v.installedTile.value, "Ja");

    // Once more: the pair exists already, which is no error.
    EXPECT_EQ (v.createCable(), juce::String());
    EXPECT_TRUE (errors.isEmpty());
}

} // namespace
} // namespace tvx::ui::test
