// Needs a running sound server (the private headless PulseAudio of the end-to-end script).
// Without one every test here is skipped; the tests that change the server (default source,
// modules) also need TVX_PULSE_TESTBED=1, so they never touch a desktop's real session.

#include "app/platform/Endpoints.h"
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

using tvx::test::PulseServerProbe;
using tvx::test::TestBedGuard;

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
} // namespace
