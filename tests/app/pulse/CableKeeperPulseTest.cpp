// The cable-pair keeper against the private test bed (TVX_PULSE_TESTBED=1): it listens to the
// server on one connection instead of asking it every few seconds, and still makes a lost pair
// again at once.

#include "app/platform/Endpoints.h"
#include "app/state/CableKeeper.h"
#include "tests/support/TestBedGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace
{
using tvx::test::TestBedGuard;

bool onTestBed()
{
    const char* testbed = std::getenv ("TVX_PULSE_TESTBED");
    return testbed != nullptr && std::strcmp (testbed, "1") == 0;
}

bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 300 && ! done(); ++i)
        ::usleep (20000);
    return done();
}

void removeCablePair (tvx::test::PulseServerProbe& probe)
{
    // The recording side first: on PipeWire it outlives its sink otherwise.
    for (const char* marker : { "source_name=cable_out", "sink_name=cable_in" })
        for (const auto& m : probe.modules())
            if (m.argument.find (marker) != std::string::npos)
                probe.unload (m.index);
}

TEST (CableKeeperOnServer, ListensForChangesInsteadOfAskingAndMakesTheLostPairAgain)
{
    if (! onTestBed())
        GTEST_SKIP() << "changes the server: runs only with TVX_PULSE_TESTBED=1 on a private one";
    TestBedGuard bed;
    auto& probe = bed.server();
    ASSERT_TRUE (probe.ready());
    removeCablePair (probe);
    ASSERT_TRUE (waitFor ([]
                          { return ! tvx::cableSinkExists(); }));

    // A keeper that asked on every interval would check about 15 times in the quiet 1.5 s below.
    tvx::CableKeeper keeper (tvx::keepCablePair, 100);
    keeper.setWanted (true);
    ASSERT_TRUE (waitFor ([&]
                          { return keeper.recreated.load() == 1 && tvx::cableSinkExists(); }));

    // The keeper's own modules and its connection coming up are changes too: they end in a
    // check or two that finds the pair in place. Then it is quiet.
    ::usleep (1500000);
    const int checksBefore = keeper.checks.load();
    ::usleep (1500000);
    EXPECT_LE (keeper.checks.load() - checksBefore, 1) << "the keeper asks the server although nothing changed";

    // The server reports the sink gone: the pair is back without anyone asking.
    for (const auto& m : probe.modules())
        if (m.argument.find ("sink_name=cable_in") != std::string::npos)
            probe.unload (m.index);
    EXPECT_TRUE (waitFor ([&]
                          { return keeper.recreated.load() == 2 && tvx::cableSinkExists(); }));

    // Asked directly (a device change the engine saw): a check at once.
    const int checksNow = keeper.checks.load();
    keeper.checkSoon();
    EXPECT_TRUE (waitFor ([&]
                          { return keeper.checks.load() > checksNow; }));

    keeper.setWanted (false);
    removeCablePair (probe);
    ::usleep (1000000);
    EXPECT_FALSE (tvx::cableSinkExists());
}
} // namespace
