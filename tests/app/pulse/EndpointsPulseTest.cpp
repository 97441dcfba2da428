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
#include <memory>

namespace
{
const std::string notFound = "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";
const std::string notSet = "Standardgerät konnte nicht gesetzt werden.";

using tvx::test::TestBedGuard;
/** A blocking libpulse client of the test's own, to look at and restore the server
    independently of the code under test. */
class ServerProbe
{
public:
    struct Source
    {
        std::string name, description;
        bool monitor;
        uint32_t module;
    };
    struct Module
    {
        uint32_t index;
        std::string name, argument;
    };

    ServerProbe()
    {
        loop = pa_mainloop_new();
        context = pa_context_new (pa_mainloop_get_api (loop), "Tessavox test probe");
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        iterateUntil ([this]
                      { return pa_context_get_state (context) == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)); });
    }
    ~ServerProbe()
    {
        pa_context_disconnect (context);
        pa_context_unref (context);
        pa_mainloop_free (loop);
    }

    bool ready() const { return pa_context_get_state (context) == PA_CONTEXT_READY; }

    std::vector<Source> sources()
    {
        std::vector<Source> list;
        run (pa_context_get_source_info_list (
            context, [] (pa_context*, const pa_source_info* i, int eol, void* user)
            {
                     if (eol == 0)
                         static_cast<std::vector<Source>*> (user)->push_back ({ i->name, i->description ? i->description : "", i->monitor_of_sink != PA_INVALID_INDEX, i->owner_module }); },
            &list));
        return list;
    }

    /** The module that made a sink or source of that name, or PA_INVALID_INDEX. */
    uint32_t ownerOfSink (const std::string& name)
    {
        uint32_t owner = PA_INVALID_INDEX;
        run (pa_context_get_sink_info_by_name (
            context, name.c_str(), [] (pa_context*, const pa_sink_info* i, int eol, void* user)
            {
                if (eol == 0)
                    *static_cast<uint32_t*> (user) = i->owner_module; },
            &owner));
        return owner;
    }

    uint32_t ownerOfSource (const std::string& name)
    {
        for (const auto& s : sources())
            if (s.name == name)
                return s.module;
        return PA_INVALID_INDEX;
    }

    struct Sink
    {
        std::string name;
        uint32_t rate, module;
        bool marked;
    };

    std::vector<Sink> sinks()
    {
        std::vector<Sink> list;
        run (pa_context_get_sink_info_list (
            context, [] (pa_context*, const pa_sink_info* i, int eol, void* user)
            {
                if (eol == 0)
                {
                    const char* mark = pa_proplist_gets (i->proplist, "tessavox.cable");
                    static_cast<std::vector<Sink>*> (user)->push_back ({ i->name, i->sample_spec.rate, i->owner_module, mark != nullptr && std::string (mark) == "1" });
                } },
            &list));
        return list;
    }

    /** Sources of that name (a server may have two after a botched re-creation) and whether
        each carries the program's property. */
    std::vector<bool> sourcesNamed (const std::string& name)
    {
        std::vector<std::pair<std::string, bool>> list;
        run (pa_context_get_source_info_list (
            context, [] (pa_context*, const pa_source_info* i, int eol, void* user)
            {
                if (eol == 0)
                {
                    const char* mark = pa_proplist_gets (i->proplist, "tessavox.cable");
                    static_cast<std::vector<std::pair<std::string, bool>>*> (user)->emplace_back (i->name, mark != nullptr && std::string (mark) == "1");
                } },
            &list));
        std::vector<bool> marks;
        for (const auto& [n, marked] : list)
            if (n == name)
                marks.push_back (marked);
        return marks;
    }

    std::string sinkDescription (const std::string& name)
    {
        std::string description;
        run (pa_context_get_sink_info_by_name (
            context, name.c_str(), [] (pa_context*, const pa_sink_info* i, int eol, void* user)
            {
                if (eol == 0 && i->description != nullptr)
                    *static_cast<std::string*> (user) = i->description; },
            &description));
        return description;
    }

    std::vector<Module> modules()
    {
        std::vector<Module> list;
        run (pa_context_get_module_info_list (
            context, [] (pa_context*, const pa_module_info* i, int eol, void* user)
            {
                if (eol == 0)
                    static_cast<std::vector<Module>*> (user)->push_back ({ i->index, i->name, i->argument ? i->argument : "" }); },
            &list));
        return list;
    }

    void unload (uint32_t index)
    {
        run (pa_context_unload_module (
            context, index, [] (pa_context*, int, void*) {}, nullptr));
    }

    void load (const Module& module)
    {
        run (pa_context_load_module (
            context, module.name.c_str(), module.argument.c_str(), [] (pa_context*, uint32_t, void*) {}, nullptr));
    }

    void setDefaultSource (const std::string& name)
    {
        run (pa_context_set_default_source (
            context, name.c_str(), [] (pa_context*, int, void*) {}, nullptr));
    }

private:
    template <typename Condition>
    void iterateUntil (Condition done)
    {
        for (int i = 0; i < 2000 && ! done(); ++i)
        {
            pa_mainloop_iterate (loop, 0, nullptr);
            ::usleep (1000);
        }
    }

    void run (pa_operation* op)
    {
        if (op == nullptr)
            return;
        iterateUntil ([op]
                      { return pa_operation_get_state (op) != PA_OPERATION_RUNNING; });
        pa_operation_unref (op);
    }

    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

/** The sources of that name once the server has settled: it lists a module's devices a moment
    after the module loaded (PipeWire later than PulseAudio, later still on a busy 2-core
    machine), so this waits up to 6 s for `expected` and returns what it found last. */
std::vector<bool> settledSources (ServerProbe& probe, const std::string& name, const std::vector<bool>& expected)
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

    ServerProbe probe;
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
    explicit BedCableSetAside (ServerProbe& p)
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

    ServerProbe& probe;
    std::vector<ServerProbe::Module> original;
};

// The program's own pair behaves like an installed driver: made at 48000 Hz with its property,
// made again (once) when the server lost it, an orphaned recording side of its own removed
// first; a pair without the property is the user's and stays as it is.
TEST_F (PulseEndpoints, KeepsItsOwnPairAndLeavesAHandMadeOneAlone)
{
    TVX_NEEDS_TEST_SERVER();

    auto cableSinks = [this]
    {
        std::vector<ServerProbe::Sink> list;
        for (const auto& s : probe.sinks())
            if (s.name == "cable_in")
                list.push_back (s);
        return list;
    };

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
