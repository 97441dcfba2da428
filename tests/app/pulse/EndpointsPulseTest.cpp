// Needs a running sound server (the private headless PulseAudio of the end-to-end script).
// Without one every test here is skipped; the tests that change the server (default source,
// modules) also need TVX_PULSE_TESTBED=1, so they never touch a desktop's real session.

#include "app/platform/Endpoints.h"
#include "app/state/CableKeeper.h"
#include "tests/support/TestBedGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

namespace
{
const std::string notFound = "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";
const std::string notSet = "Standardgerät konnte nicht gesetzt werden.";

using tvx::test::PulseServerProbe;
using tvx::test::TestBedGuard;

/** The sources of that name once the server has settled: it lists a module's devices a moment
    after the module loaded (PipeWire later than PulseAudio, later still on a busy 2-core
    machine), so this waits up to 6 s for `expected` and returns what it found last. */
std::vector<bool> settledSources (PulseServerProbe& probe, const std::string& name, const std::vector<bool>& expected)
{
    auto found = probe.sourcesNamed (name);
    for (int i = 0; i < 300 && found != expected; ++i)
    {
        ::usleep (20000);
        found = probe.sourcesNamed (name);
    }
    return found;
}

class PulseEndpoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! probe.ready())
            GTEST_SKIP() << "no sound server answers";
        // Puts back the default and the cable pair when the test ends, however it ends.
        if (mayChangeServer())
            bed = std::make_unique<TestBedGuard>();
    }

    void TearDown() override
    {
        if (bed != nullptr)
            EXPECT_TRUE (bed->restore()) << "the test bed could not be put back";
    }

    static bool mayChangeServer()
    {
        const char* testbed = std::getenv ("TVX_PULSE_TESTBED");
        return testbed != nullptr && std::strcmp (testbed, "1") == 0;
    }

    /** Every sink named as the cable's playback side: one, or none, or (a fault) two. */
    std::vector<PulseServerProbe::Device> cableSinks()
    {
        std::vector<PulseServerProbe::Device> list;
        for (const auto& s : probe.sinks())
            if (s.name == "cable_in")
                list.push_back (s);
        return list;
    }

    /** The cable sinks once there are `count` of them (PipeWire lists a change a moment after
        the module's load or unload returned), or what is there after 6 s. */
    std::vector<PulseServerProbe::Device> settledCableSinks (size_t count)
    {
        for (int i = 0; i < 300 && cableSinks().size() != count; ++i)
            ::usleep (20000);
        return cableSinks();
    }

    PulseServerProbe probe;
    std::unique_ptr<TestBedGuard> bed;
};

#define TVX_NEEDS_TEST_SERVER() \
    if (! mayChangeServer())    \
    GTEST_SKIP() << "changes the server: runs only with TVX_PULSE_TESTBED=1 on a private one"

TEST_F (PulseEndpoints, ListsTheSourcesThatAreNoMonitorsInServerOrderAndReadsTheDefault)
{
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& s : probe.sources())
        if (! s.monitor)
            expected.emplace_back (s.name, s.description);

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& e : tvx::listCaptureEndpoints())
        listed.emplace_back (e.id, e.friendlyName);
    EXPECT_EQ (listed, expected);

    const auto id = tvx::getDefaultCaptureDeviceId();
    ASSERT_FALSE (id.empty());
    const auto it = std::find_if (expected.begin(), expected.end(), [&] (const auto& e)
                                  { return e.first == id; });
    ASSERT_NE (it, expected.end()) << id;
    EXPECT_EQ (tvx::getDefaultCaptureDeviceName(), it->second);
}

TEST_F (PulseEndpoints, SetsTheDefaultById)
{
    TVX_NEEDS_TEST_SERVER();
    const auto endpoints = tvx::listCaptureEndpoints();
    ASSERT_GE (endpoints.size(), 2u) << "the test server has a microphone and the cable";

    for (const auto& endpoint : endpoints)
    {
        EXPECT_EQ (tvx::setDefaultCaptureDevice (endpoint.id), "");
        EXPECT_EQ (tvx::getDefaultCaptureDeviceId(), endpoint.id);
        EXPECT_EQ (tvx::getDefaultCaptureDeviceName(), endpoint.friendlyName);
    }

    const auto before = tvx::getDefaultCaptureDeviceId();
    EXPECT_EQ (tvx::setDefaultCaptureDevice ("no_such_source"), notSet);
    EXPECT_EQ (tvx::setDefaultCaptureDevice (""), notSet);
    EXPECT_EQ (tvx::getDefaultCaptureDeviceId(), before);
}

TEST_F (PulseEndpoints, SetsTheDefaultByFragmentsTheFirstSourceInServerOrderDeciding)
{
    TVX_NEEDS_TEST_SERVER();
    const auto endpoints = tvx::listCaptureEndpoints();
    ASSERT_GE (endpoints.size(), 2u);
    const auto& first = endpoints.front();
    const auto& last = endpoints.back();

    auto upper = [] (std::string text)
    {
        for (auto& c : text)
            c = (char) std::toupper ((unsigned char) c);
        return text;
    };

    struct Case
    {
        std::vector<std::string> fragments;
        std::string result, newDefault; // newDefault empty: unchanged
    };
    const Case cases[] = {
        { { last.friendlyName }, "", last.id },
        { { upper (last.friendlyName) }, "", last.id },
        { { last.friendlyName.substr (1, 4) }, "", last.id },
        // the server's order decides, not the order of the fragments
        { { last.friendlyName, first.friendlyName }, "", first.id },
        { { "no such microphone", last.friendlyName }, "", last.id },
        // monitors are no recording devices, so their descriptions match nothing
        { { "Monitor of" }, notFound, "" },
        { { "no such microphone" }, notFound, "" },
        { {}, notFound, "" },
        { { "" }, "", first.id },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fragments.empty() ? std::string ("(none)") : c.fragments.front());
        // start from a default the case would change
        ASSERT_EQ (tvx::setDefaultCaptureDevice (c.newDefault == first.id ? last.id : first.id), "");
        const auto before = tvx::getDefaultCaptureDeviceId();
        EXPECT_EQ (tvx::setDefaultCaptureByName (c.fragments), c.result);
        EXPECT_EQ (tvx::getDefaultCaptureDeviceId(), c.newDefault.empty() ? before : c.newDefault);
    }
}

TEST_F (PulseEndpoints, CreatesTheCablePairWhereItIsMissingAndFindsIt)
{
    TVX_NEEDS_TEST_SERVER();

    // Take the server's own pair away for the test (the fixture's guard puts it back).
    probe.unload (probe.ownerOfSource ("cable_out"));
    probe.unload (probe.ownerOfSink ("cable_in"));
    ASSERT_FALSE (tvx::cableSinkExists());
    EXPECT_EQ (tvx::setDefaultCaptureByName ({ "CABLE Output" }), notFound);

    EXPECT_EQ (tvx::createCablePair(), "");
    EXPECT_TRUE (tvx::cableSinkExists());
    EXPECT_EQ (probe.sinkDescription ("cable_in"), "CABLE Input");
    const auto endpoints = tvx::listCaptureEndpoints();
    EXPECT_NE (std::find_if (endpoints.begin(), endpoints.end(), [] (const auto& e)
                             { return e.id == "cable_out" && e.friendlyName == "CABLE Output"; }),
               endpoints.end());
    EXPECT_EQ (tvx::setDefaultCaptureByName ({ "CABLE Output", "VB-Audio Virtual Cable" }), "");
    EXPECT_EQ (tvx::getDefaultCaptureDeviceId(), "cable_out");

    // A second request adds nothing.
    const auto modulesBefore = probe.modules().size();
    EXPECT_EQ (tvx::createCablePair(), "");
    EXPECT_EQ (probe.modules().size(), modulesBefore);
}

/** Takes the test bed's own cable pair away and puts it back as it was when it goes, whatever
    the test did in between (a failed assertion included). */
class BedCableSetAside
{
public:
    explicit BedCableSetAside (PulseServerProbe& p)
        : probe (p)
    {
        for (const auto& m : probe.modules())
            if (m.index == probe.ownerOfSink ("cable_in") || m.index == probe.ownerOfSource ("cable_out"))
                original.push_back (m);
        std::sort (original.begin(), original.end(), [] (const auto& a, const auto& b)
                   { return a.index < b.index; });
        for (auto it = original.rbegin(); it != original.rend(); ++it)
            probe.unload (it->index);
    }

    ~BedCableSetAside()
    {
        removeCableModules();
        for (const auto& m : original)
            probe.load (m);
    }

    /** Every module that makes a cable half now (sources first). */
    void removeCableModules()
    {
        for (int round = 0; round < 4; ++round)
            for (const auto& m : probe.modules())
                if (m.argument.find ("source_name=cable_out") != std::string::npos || m.argument.find ("sink_name=cable_in") != std::string::npos)
                    probe.unload (m.index);
    }

    PulseServerProbe& probe;
    std::vector<PulseServerProbe::Module> original;
};

// The program's own pair behaves like an installed driver: made at 48000 Hz with its property,
// made again (once) when the server lost it, an orphaned recording side of its own removed
// first; a pair without the property is the user's and stays as it is.
TEST_F (PulseEndpoints, KeepsItsOwnPairAndLeavesAHandMadeOneAlone)
{
    TVX_NEEDS_TEST_SERVER();

    // The test bed's pair was made by hand (no property): never touched.
    ASSERT_EQ (cableSinks().size(), 1u);
    const auto modulesBefore = probe.modules().size();
    EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::userPair);
    EXPECT_EQ (probe.modules().size(), modulesBefore);

    BedCableSetAside aside (probe);
    ASSERT_TRUE (cableSinks().empty());

    EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::created);
    auto made = cableSinks();
    ASSERT_EQ (made.size(), 1u);
    EXPECT_EQ (made[0].rate, 48000u);
    EXPECT_TRUE (made[0].marked);
    EXPECT_EQ (settledSources (probe, "cable_out", { true }), std::vector<bool> { true });
    EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::present);

    // The sink goes (PulseAudio takes the remapped source with it, PipeWire keeps it and links
    // it to the speakers): the pair comes back once, without a second "CABLE Output".
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto sourceModule = probe.ownerOfSource ("cable_out");
        probe.unload (cableSinks().at (0).module);
        EXPECT_TRUE (cableSinks().empty());
        EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::created);
        ASSERT_EQ (cableSinks().size(), 1u);
        EXPECT_EQ (settledSources (probe, "cable_out", { true }), std::vector<bool> { true });
        // A new recording side on the new sink's monitor, not the orphan (linked elsewhere).
        EXPECT_NE (probe.ownerOfSource ("cable_out"), sourceModule);
    }

    // Only the recording side gone: it alone is made again.
    probe.unload (probe.ownerOfSource ("cable_out"));
    const auto sinkModule = cableSinks().at (0).module;
    EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::created);
    EXPECT_EQ (cableSinks().at (0).module, sinkModule);
    EXPECT_EQ (settledSources (probe, "cable_out", { true }), std::vector<bool> { true });

    // The button on a hand-made half: the missing half is added, nothing is removed.
    aside.removeCableModules();
    probe.load ({ 0, "module-null-sink", "sink_name=cable_in sink_properties='device.description=\"CABLE Input\"'" });
    ASSERT_EQ (cableSinks().size(), 1u);
    EXPECT_EQ (tvx::keepCablePair(), tvx::CablePairState::userPair);
    EXPECT_TRUE (probe.sourcesNamed ("cable_out").empty());
    EXPECT_EQ (tvx::createCablePair(), "");
    EXPECT_FALSE (cableSinks().at (0).marked);
    EXPECT_EQ (settledSources (probe, "cable_out", { true }).size(), 1u);
}

// "Virtuelles Kabel entfernen": the program's own halves go (by their property), a half made by
// hand stays in every combination.
TEST_F (PulseEndpoints, RemovesOnlyItsOwnPair)
{
    TVX_NEEDS_TEST_SERVER();
    const std::string handMadeSink = "sink_name=cable_in sink_properties='device.description=\"CABLE Input\"'";

    // The test bed's pair was made by hand: nothing is unloaded.
    const auto modulesBefore = probe.modules().size();
    ASSERT_EQ (cableSinks().size(), 1u);
    ASSERT_FALSE (cableSinks()[0].marked);
    EXPECT_EQ (tvx::removeCablePair(), tvx::CableRemoval::noneOfOurs);
    EXPECT_EQ (probe.modules().size(), modulesBefore);
    EXPECT_EQ (cableSinks().size(), 1u);
    EXPECT_EQ (probe.sourcesNamed ("cable_out"), std::vector<bool> { false });

    BedCableSetAside aside (probe);

    // No cable at all: nothing to do, which is no failure.
    EXPECT_EQ (tvx::removeCablePair(), tvx::CableRemoval::removed);

    // The program's own pair: both halves go.
    ASSERT_EQ (tvx::createCablePair(), "");
    ASSERT_EQ (settledSources (probe, "cable_out", { true }), std::vector<bool> { true });
    EXPECT_EQ (tvx::removeCablePair(), tvx::CableRemoval::removed);
    EXPECT_TRUE (settledCableSinks (0).empty());
    EXPECT_TRUE (settledSources (probe, "cable_out", {}).empty());

    // A sink made by hand that the button completed with a recording side of its own: only
    // the program's half goes.
    ASSERT_NE (probe.load ("module-null-sink", handMadeSink), PA_INVALID_INDEX);
    ASSERT_EQ (tvx::createCablePair(), "");
    ASSERT_EQ (settledSources (probe, "cable_out", { true }), std::vector<bool> { true });
    EXPECT_EQ (tvx::removeCablePair(), tvx::CableRemoval::removed);
    ASSERT_EQ (cableSinks().size(), 1u);
    EXPECT_FALSE (cableSinks()[0].marked);
    EXPECT_TRUE (settledSources (probe, "cable_out", {}).empty());
    EXPECT_EQ (tvx::removeCablePair(), tvx::CableRemoval::noneOfOurs);
    EXPECT_EQ (cableSinks().size(), 1u);
}

// What the program runs: once wanted, a pair the server lost is back without anyone asking.
TEST_F (PulseEndpoints, KeeperMakesTheLostPairAgain)
{
    TVX_NEEDS_TEST_SERVER();
    BedCableSetAside aside (probe);
    ASSERT_FALSE (tvx::cableSinkExists());

    tvx::CableKeeper keeper (tvx::keepCablePair, 100);
    keeper.setWanted (true);
    auto waitFor = [] (const std::function<bool()>& done)
    {
        for (int i = 0; i < 300 && ! done(); ++i)
            ::usleep (20000);
        return done();
    };
    EXPECT_TRUE (waitFor ([&]
                          { return keeper.recreated.load() == 1 && tvx::cableSinkExists(); }));

    for (const auto& m : probe.modules())
        if (m.argument.find ("sink_name=cable_in") != std::string::npos)
            probe.unload (m.index);
    EXPECT_TRUE (waitFor ([&]
                          { return keeper.recreated.load() == 2 && tvx::cableSinkExists(); }));
    EXPECT_TRUE (waitFor ([&]
                          { return probe.sourcesNamed ("cable_out") == std::vector<bool> { true }; }));

    // Not wanted: nothing is made.
    keeper.setWanted (false);
    ::usleep (300000); // a check that was under way has ended
    const int checks = keeper.checks.load();
    aside.removeCableModules();
    ::usleep (400000);
    EXPECT_FALSE (tvx::cableSinkExists());
    EXPECT_EQ (keeper.checks.load(), checks);
}
} // namespace
