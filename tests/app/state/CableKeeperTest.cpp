// The switch that stops keeping the cable pair: once off, no check makes the pair again (not even
// one that was under way when the user switched off), and the next start does not keep it either.

#include "tests/app/AppStateFixture.h"

#include "app/state/CableKeeper.h"

#include <atomic>
#include <thread>

namespace tvx::test
{
namespace
{

TEST (CableKeeper, SwitchedOffNoCheckMakesThePairAgainNotEvenOneUnderWay)
{
    juce::WaitableEvent entered, release;
    std::atomic<bool> offReturned { false };
    std::atomic<int> calls { 0 }, madeAfterOff { 0 };

    // The first check is held until the test lets it go: the user switches off meanwhile.
    CableKeeper keeper (
        [&]
        {
            if (calls.fetch_add (1) == 0)
            {
                entered.signal();
                release.wait (10000);
            }
            if (offReturned.load())
                madeAfterOff.fetch_add (1);
            return CablePairState::created;
        },
        1);
    keeper.setWanted (true);
    ASSERT_TRUE (entered.wait (10000));

    std::thread user ([&]
                      {
                          keeper.setWanted (false);
                          offReturned = true; });
    // Off must wait for the check under way (the remove button unloads the pair right after):
    // a keeper that returned at once has done so long before this.
    juce::Thread::sleep (200);
    EXPECT_FALSE (offReturned.load()) << "switched off while a check could still make the pair";
    release.signal();
    user.join();

    const int checks = keeper.checks.load();
    for (int i = 0; i < 10; ++i)
    {
        keeper.checkSoon();
        juce::Thread::sleep (5);
    }
    EXPECT_EQ (madeAfterOff.load(), 0);
    EXPECT_EQ (keeper.checks.load(), checks);
    EXPECT_EQ (keeper.recreated.load(), 1);
    EXPECT_FALSE (keeper.isWanted());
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
