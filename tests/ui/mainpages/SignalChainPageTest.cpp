// Signal chain: a click switches the right stage; the blocks read the effective parameters,
// the engine status and the chain's reduction meters.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "engine/core/ParamKeys.h"
#include "ui/SignalChainPage.h"

namespace tvx::ui::test
{
namespace
{

/** Keys whose values differ between two parameter records. */
std::vector<std::string> changedKeys (const ChainParams& a, const ChainParams& b)
{
    // Compares the flattened records key by key, so a click that touches a second parameter by
    // mistake shows up as an extra key.
    std::vector<std::string> keys;
    const auto ma = paramsToMap (a), mb = paramsToMap (b);
    for (const auto& [key, value] : ma)
        if (mb.at (key) != value)
            keys.push_back (key);
    return keys;
}

TEST_F (MainPagesTest, ChainBlockClickSwitchesItsStage)
{
    auto& page = make<SignalChainPage>();
    // The row index is the block index. An empty row, as for blocks 10 and 12, means that the
    // click changes no parameter key.
    const std::vector<std::vector<std::string>> expected {
        { "input.mute" },
        { "highPass.enabled" },
        { "hum.enabled" },
        { "noise.level" },
        { "gate.enabled" },
        { "leveler.enabled" },
        { "eq.enabled" },
        { "deEsser.enabled" },
        { "comp.enabled" },
        { "enhancer.enabled" },
        {},
        { "limiter.enabled" },
        {},
    };
    for (int i = 0; i < 13; ++i)
    {
        // Taken anew for each block: the changes of earlier clicks stay in the state and must not
        // count for this one.
        const auto before = state->getParams();
        state->setParamsAndPreset (before, state->getPresetName()); // clears the modified flag
        ASSERT_FALSE (state->isModified());
        page.blocks[i]->onClick();
        const auto keys = changedKeys (before, state->getParams());
        EXPECT_EQ (keys, expected[(size_t) i]) << "block " << i;
        EXPECT_TRUE (state->isModified()) << "block " << i;
    }
}

TEST_F (MainPagesTest, ChainNoiseBlockTurnsOffAndBackToBalanced)
{
    auto& page = make<SignalChainPage>();
    // Starts from 3, a level other than the one expected at the end. The second click gives 2,
    // which shows that the block does not remember the level it switched off.
    state->updateParams ([] (ChainParams& p)
                         { p.noise.level = 3; });
    page.blocks[3]->onClick();
    EXPECT_EQ (state->getParams().noise.level, 0);
    page.blocks[3]->onClick();
    EXPECT_EQ (state->getParams().noise.level, 2);
}

TEST_F (MainPagesTest, ChainBlocksReadTheParameters)
{
    auto& page = make<SignalChainPage>();
    auto status = goodStatus();
    status.latencyMs = 23.4f;
    status.chainLatencyMs = 10.0f;
    // Captured by reference, so the change to `status` further down reaches the page at its next
    // tick.
    page.engineStatus = [&status]
    { return status; };
    state->updateParams ([] (ChainParams& p)
                         {
                             p.hum.enabled = true;
                             p.hum.baseFreq = 60.0f;
                             // The count includes the base frequency: 4 is shown as 60 Hz plus 3
                             // harmonics.
                             p.hum.harmonics = 4;
                             // The slope is stored as a choice, not in dB: 2 is shown as 24 dB per
                             // octave.
                             p.highPass.slope = 2;
                             p.highPass.freq = 80.0f;
                             p.input.mute = true;
                             for (auto& band : p.eq.bands)
                             {
                                 // All bands are on, but at 0 dB they change nothing. Only band 3
                                 // gets a gain below, so the block must count 1 band and not every
                                 // enabled one.
                                 band.enabled = true;
                                 band.gainDb = 0.0f;
                             }
                             p.eq.bands[3].gainDb = 2.0f;
                             p.noise.level = 1; });
    engine->chain.gateGainDb = -10.0f;
    engine->cableRouting = true;
    page.tick();

    EXPECT_FALSE (page.blocks[0]->enabled);
    EXPECT_EQ (page.blocks[1]->detail, "80 Hz, 24 dB/Okt");
    EXPECT_EQ (page.blocks[2]->detail, "60 Hz + 3 Oberwellen");
    // This block shows the chain's own 10.0 ms, while the last block shows the total of 23.4 ms.
    EXPECT_EQ (page.blocks[3]->detail, utf8 ("Leicht · Latenz 10,0 ms"));
    EXPECT_EQ (page.blocks[4]->reductionDb, -10.0f);
    EXPECT_EQ (page.blocks[6]->detail, utf8 ("1 Bänder wirksam"));
    EXPECT_EQ (page.blocks[12]->detail, utf8 ("CABLE Output · 23,4 ms gesamt"));
    EXPECT_TRUE (page.blocks[12]->enabled);

    // A reduction step of 0.1 dB or less repaints nothing and keeps the stored value.
    engine->chain.gateGainDb = -10.05f;
    page.tick();
    EXPECT_EQ (page.blocks[4]->reductionDb, -10.0f);

    // Routing stays on, so the closed cable alone must turn the last block off.
    status.cableOpen = false;
    page.tick();
    EXPECT_FALSE (page.blocks[12]->enabled);
    EXPECT_EQ (page.blocks[12]->detail, "nicht verbunden");
}

TEST_F (MainPagesTest, ChainColumnsFollowTheWidth)
{
    auto& page = make<SignalChainPage>();
    const int h600 = page.layoutContent (600);
    // Block 1 sits one column step of 224 px to the right of the 20 px margin.
    EXPECT_EQ (page.blocks[1]->getX(), 20 + 224);
    // Two columns put block 12 in row 12 / 2 = 6, so its top is at 20 + 528 = 548.
    EXPECT_EQ (page.blocks[12]->getY(), 20 + 88 * 6);
    // 13 blocks in two columns fill 7 rows of 88 px; with the 100 px on top the height is 716.
    EXPECT_EQ (h600, 7 * 88 + 100);
    page.layoutContent (1146);
    // Blocks 0 to 4 share the first row and block 5 opens the second, so this width holds five
    // columns.
    EXPECT_EQ (page.blocks[4]->getY(), 20);
    EXPECT_EQ (page.blocks[5]->getY(), 20 + 88);
    // Five columns need 3 rows for 13 blocks, which puts the hint at 264 + 26 = 290.
    EXPECT_EQ (page.hint->getY(), 3 * 88 + 26);
}

} // namespace
} // namespace tvx::ui::test
