// The cable-pair keeper against the private test bed (TVX_PULSE_TESTBED=1): it listens to the
// server on one connection instead of asking it every few seconds, and still makes a lost pair
// again at once.

#include "app/platform/Endpoints.h"
#include "app/state/CableKeeper.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBedGuard.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <unistd.h>

namespace
{
/** The keeper to switch off once the next module load is on its way to the server and before
    its answer is read: the race of a user who switches off while the server loads a module. */
std::atomic<tvx::CableKeeper*> offWhenLoadSent { nullptr };
std::atomic<pa_operation*> armedLoad { nullptr };
std::atomic<int> armedLooks { 0 };
/** Loads whose answer had already been read at the look after the write (the gap missed). */
std::atomic<int> answeredInTheSendingTurn { 0 };
/** The server had made the module of the load under way before the check went on. */
std::atomic<bool> loadCarriedOut { false };

/** Modules of a cable half, the program's or the bed's. */
int cableModules (tvx::test::PulseServerProbe& probe)
{
    int n = 0;
    for (const auto& m : probe.modules())
        if (m.argument.find ("sink_name=cable_in") != std::string::npos || m.argument.find ("source_name=cable_out") != std::string::npos)
            ++n;
    return n;
}
} // namespace

// These two stand in for libpulse's own (which they call) in this test program, so the switch
// comes exactly between a load request and its answer. A request is only queued by the call
// and written at the next dispatch of the caller's loop; the caller looks at the operation's
// state before each dispatch, so its second look follows the write. Over the connection's
// socket that dispatch writes and reads nothing after it, so the answer is still out; over
// PulseAudio's shared-memory ring it reads the ring right after writing, and a server quick
// enough has answered by then (6 of 40 runs with the server on the test's two cores, where the
// switch-off never came): the test's connections therefore go without it (NoSharedMemory).
extern "C" pa_operation* pa_context_load_module (pa_context* context, const char* name, const char* argument,
                                                 pa_context_index_cb_t callback, void* userData)
{
    using Load = pa_operation* (*) (pa_context*, const char*, const char*, pa_context_index_cb_t, void*);
    static const auto real = reinterpret_cast<Load> (::dlsym (RTLD_NEXT, "pa_context_load_module"));
    auto* operation = real (context, name, argument, callback, userData);
    pa_operation* none = nullptr;
    if (offWhenLoadSent.load() != nullptr && armedLoad.compare_exchange_strong (none, operation))
        armedLooks = 0;
    return operation;
}

extern "C" pa_operation_state_t pa_operation_get_state (const pa_operation* operation)
{
    using State = pa_operation_state_t (*) (const pa_operation*);
    static const auto real = reinterpret_cast<State> (::dlsym (RTLD_NEXT, "pa_operation_get_state"));
    const auto state = real (operation);
    if (operation != nullptr && operation == armedLoad.load() && armedLooks.fetch_add (1) == 1)
    {
        armedLoad = nullptr;
        if (state != PA_OPERATION_RUNNING)
            answeredInTheSendingTurn.fetch_add (1);
        else if (auto* keeper = offWhenLoadSent.exchange (nullptr))
        {
            keeper->setWanted (false);
            // The check goes on once the server has made the module (within 1 s, the call's
            // deadline being 2 s): it then meets the off with the load carried out, the case it
            // must take back. Without this wait a check that hung up at once often left nothing
            // to take back: a busy PipeWire did not carry out a request that came just before
            // its client's hang-up, and the check without the take-back passed 11 of 20 runs.
            tvx::test::PulseServerProbe probe;
            for (int i = 0; i < 200 && ! loadCarriedOut.load(); ++i)
                if (! probe.ready() || cableModules (probe) == 0)
                    ::usleep (5000);
                else
                    loadCarriedOut = true;
        }
    }
    return state;
}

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

/** For its lifetime, the libpulse connections this program opens go over the socket alone,
    without PulseAudio's shared-memory ring (PipeWire never offers it): a client configuration
    of the test's own, in a folder of its own. */
struct NoSharedMemory
{
    static juce::File written (const juce::File& file)
    {
        file.replaceWithText ("enable-shm = no\n");
        return file;
    }

    tvx::test::ScratchFolder scratch { "tvx-keeper-socket" };
    const juce::File configuration = written (scratch.folder.getChildFile ("client.conf"));
    const tvx::test::ScopedEnv variable { "PULSE_CLIENTCONFIG", configuration.getFullPathName().toRawUTF8() };
};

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
// The cancel of a switch-off stopped further loads, but a load the server already had completed:
// the sink was made after "off" (and stayed, also through a removal that had listed the modules
// before it). The check now waits for that answer and unloads the module it made.
TEST (CableKeeperOnServer, AnOffBetweenALoadAndItsAnswerLeavesNoCableHalfRegression)
{
    if (! onTestBed())
        GTEST_SKIP() << "changes the server: runs only with TVX_PULSE_TESTBED=1 on a private one";
    TestBedGuard bed;
    auto& probe = bed.server();
    ASSERT_TRUE (probe.ready());
    removeCablePair (probe);
    ASSERT_TRUE (waitFor ([]
                          { return ! tvx::cableSinkExists(); }));
    // No module of either half is left (PipeWire unloads a moment after its answer): the first
    // one that appears is the keeper's.
    ASSERT_TRUE (waitFor ([&]
                          { return cableModules (probe) == 0; }));

    // Before the keeper: its thread has ended before the variable is put back.
    const NoSharedMemory socketOnly;
    ASSERT_TRUE (socketOnly.configuration.existsAsFile());
    answeredInTheSendingTurn = 0;
    loadCarriedOut = false;
    tvx::CableKeeper keeper (tvx::keepCablePair, 100);
    offWhenLoadSent = &keeper;
    keeper.setWanted (true);
    ASSERT_TRUE (waitFor ([&]
                          { return keeper.checks.load() >= 1; }));
    EXPECT_EQ (offWhenLoadSent.load(), nullptr) << "the check sent no load, or its answer came with the write ("
                                                << answeredInTheSendingTurn.load() << " load(s)): off never came in between";
    EXPECT_TRUE (loadCarriedOut.load()) << "the server did not make the module of the load under way within 1 s";
    offWhenLoadSent = nullptr;
    EXPECT_FALSE (keeper.isWanted());
    EXPECT_EQ (keeper.recreated.load(), 0);

    // PipeWire carries a load or unload out a moment after its answer: the count must reach
    // 0 and stay there.
    EXPECT_TRUE (waitFor ([&]
                          { return cableModules (probe) == 0; }))
        << cableModules (probe) << " cable module(s) made after off";
    ::usleep (500000);
    EXPECT_EQ (cableModules (probe), 0);
    EXPECT_FALSE (tvx::cableSinkExists());
    removeCablePair (probe);
}
} // namespace
