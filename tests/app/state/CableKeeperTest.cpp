// The switch that stops keeping the cable pair: once off, no check makes the pair again (not even
// one that was under way when the user switched off), and the next start does not keep it either.
// Nothing waits for the sound server on the caller's thread: off returns at once, and the keeper
// ends at once, also while a check talks to a server that never answers.

#include "tests/app/AppStateFixture.h"

#include "app/state/CableKeeper.h"
#include "tests/app/platform/PlatformTestSupport.h"
#include "tests/support/SilentServer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tvx::test
{
namespace
{
/** Waits for a condition, up to 10 s. */
bool waitUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 1000 && ! done(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return done();
}

TEST (CableKeeper, SwitchedOffAtOnceAndNoCheckMakesThePairAgainNotEvenOneUnderWay)
{
    TempFolder folder;
    NoSoundServerButTheBed noServer (folder.path); // the keeper's watch listens for a server
    juce::WaitableEvent entered, ended;
    std::atomic<bool> sawCancel { false };
    std::atomic<int> calls { 0 }, madeAfterOff { 0 };
    std::atomic<bool> off { false };

    // The first check is under way until it is cancelled, as keepCablePair is against a server
    // that is slow to answer: the user switches off meanwhile.
    CableKeeper keeper (
        [&] (ServerCallCancel* cancel)
        {
            if (calls.fetch_add (1) == 0)
            {
                entered.signal();
                waitUntil ([&]
                           { return cancel->cancelled(); });
                sawCancel = cancel->cancelled();
                ended.signal();
                return CablePairState::noServer; // what keepCablePair ends with once cancelled
            }
            if (off.load())
                madeAfterOff.fetch_add (1);
            return CablePairState::created;
        },
        1);
    keeper.setWanted (true);
    ASSERT_TRUE (entered.wait (10000));

    // An off that waited for the check under way would wait out the check's 10 s here.
    keeper.setWanted (false);
    off = true;
    ASSERT_TRUE (ended.wait (10000));
    EXPECT_TRUE (sawCancel.load()) << "off returned only after the check had given up by itself";

    // Asked to check again after off, the keeper takes a turn and checks nothing.
    for (int round = 0; round < 3; ++round)
    {
        const int turns = keeper.turns.load();
        keeper.checkSoon();
        ASSERT_TRUE (waitUntil ([&]
                                { return keeper.turns.load() > turns; }));
    }
    EXPECT_EQ (calls.load(), 1);
    EXPECT_EQ (madeAfterOff.load(), 0);
    EXPECT_EQ (keeper.recreated.load(), 0);
    EXPECT_FALSE (keeper.isWanted());
}

// Against a server that takes the connection and never answers, a check waits up to 2 s per step
// (about 10 s for a whole check): switching off, and the keeper's end, wait for none of it. The
// check under way ends by the cancel, well inside its own first 2 s, and the keeper's thread
// ends by itself.
TEST (CableKeeper, OffAndTheEndWaitForNoServer)
{
    using clock = std::chrono::steady_clock;
    constexpr auto checkStepTimeOut = std::chrono::milliseconds (2000);
    TempFolder folder;
    SilentServer server (folder / "silent");
    ASSERT_TRUE (server.listening());
    ScopedEnv pulse ("PULSE_SERVER", ("unix:" + server.path).c_str());
    ScopedEnv display ("DISPLAY", nullptr);

    std::atomic<bool> inCheck { false };
    auto keeper = std::make_unique<CableKeeper> ([&] (ServerCallCancel* cancel)
                                                 {
                                                     inCheck = true;
                                                     const auto state = keepCablePair (cancel); // the real check
                                                     inCheck = false;
                                                     return state; });
    auto checkUnderWay = [&] (int acceptedBefore)
    {
        return waitUntil ([&]
                          { return inCheck.load() && server.accepted.load() > acceptedBefore; });
    };

    keeper->setWanted (true);
    ASSERT_TRUE (checkUnderWay (0));
    auto since = clock::now();
    keeper->setWanted (false);
    EXPECT_LT (clock::now() - since, checkStepTimeOut / 2) << "off waited for the server";
    ASSERT_TRUE (waitUntil ([&]
                            { return keeper->checks.load() == 1; }));
    EXPECT_LT (clock::now() - since, checkStepTimeOut / 2) << "the check waited out its time-out";

    // On again, and the keeper ends while its check talks to the server.
    const int accepted = server.accepted.load();
    keeper->setWanted (true);
    ASSERT_TRUE (checkUnderWay (accepted));
    since = clock::now();
    keeper.reset();
    EXPECT_LT (clock::now() - since, checkStepTimeOut / 2) << "the end waited for the server";
}

class CableKeptTest : public AppStateFixture
{
};

TEST_F (CableKeptTest, TheSwitchIsRememberedAndOffStopsTheKeeperForThisRunAndTheNext)
{
    start();
    EXPECT_FALSE (state->isCablePairKept());
    EXPECT_FALSE (state->getCableKeeper().isWanted());

    state->keepCablePair(); // the "create" button
    restart();
    EXPECT_TRUE (state->isCablePairKept());
    EXPECT_TRUE (state->getCableKeeper().isWanted());

    state->setCablePairKept (false);
    EXPECT_FALSE (state->getCableKeeper().isWanted());
    restart();
    EXPECT_FALSE (state->isCablePairKept());
    EXPECT_FALSE (state->getCableKeeper().isWanted());

    state->setCablePairKept (true);
    EXPECT_TRUE (state->getCableKeeper().isWanted());
    restart();
    EXPECT_TRUE (state->getCableKeeper().isWanted());
}

// The keeper this state runs reaches no sound server but a test bed's: outside one, libpulse is
// pointed at a socket that does not exist (whatever the desktop's client.conf or X11 root window
// name), so its checks find no server and make nothing.
TEST_F (CableKeptTest, TheKeeperReachesNoServerButTheTestBeds)
{
    if (NoSoundServerButTheBed::onTestBed())
        GTEST_SKIP() << "on a test bed the keeper may reach it";
    const char* server = std::getenv ("PULSE_SERVER");
    ASSERT_NE (server, nullptr);
    EXPECT_TRUE (juce::String (server).startsWith ("unix:" + root.getFullPathName())) << server;

    start();
    state->keepCablePair();
    ASSERT_TRUE (waitUntil ([&]
                            { return state->getCableKeeper().checks.load() >= 1; }));
    EXPECT_EQ (state->getCableKeeper().recreated.load(), 0);
}

// The screenshot mode (a guest of the settings file) reaches no sound server: its keeper stays
// off although the user keeps the pair.
TEST_F (CableKeptTest, AGuestNeverStartsTheKeeper)
{
    start();
    state->keepCablePair();
    restart();
    ASSERT_TRUE (state->getCableKeeper().isWanted());

    state.reset();
    settingsRole = AppState::SettingsRole::guest;
    start();
    EXPECT_TRUE (state->isCablePairKept());
    EXPECT_FALSE (state->getCableKeeper().isWanted());
    state->keepCablePair();
    EXPECT_FALSE (state->getCableKeeper().isWanted());
}

} // namespace
} // namespace tvx::test
