/*
 * Checks how AppState lets a running program's rule replace the user's setting and gives that
 * setting back afterwards. A test fills `running` with process names, triggers a check through
 * checkAppRules() or timer ticks, then compares preset, parameters, active process, log and
 * notifications. `user` holds the setting from before any rule, so it has to be captured before
 * the first check. The later tests follow values set under a rule through its end, a restart, a
 * microphone switch and a calibration, reading the stored microphone profile back where it
 * matters.
 */
#include "app/rules/AppRules.h"
#include "app/state/MicProfile.h"
#include "engine/core/BuiltinPresets.h"
#include "tests/app/AppStateFixture.h"

namespace
{
using tvx::AppRule;
using tvx::ChainParams;
using tvx::test::CountingListener;
using tvx::test::LogCapture;
using tvx::test::sameParams;

// Keeps the order of the list, which counts: of two rules whose programs both run, the earlier one
// applies. An empty list gives an empty array, stored as "[]".
juce::Array<AppRule> rulesOf (std::initializer_list<AppRule> rules)
{
    juce::Array<AppRule> array;
    for (const auto& rule : rules)
        array.add (rule);
    return array;
}

class AppRulesTest : public tvx::test::AppStateFixture
{
public:
    // JUCE keeps only a raw pointer to the current logger and does not own it, so `log` is a
    // member that lives as long as the test.
    void SetUp() override
    {
        AppStateFixture::SetUp();
        juce::Logger::setCurrentLogger (&log);
    }

    /** The user's own setting before any rule: a modified Warm Voice. */
    void startWithUserSetting()
    {
        start();
        state->applyPreset (state->getPresets()[5]);
        // The edit makes the setting differ from the plain preset. A restore that merely applied
        // Warm Voice again would fail on the output gain and on the modified flag.
        state->updateParams ([] (ChainParams& p)
                             { p.output.gainDb = 4.0f; });
        user = state->getParams();
        // " Discord " is padded and capitalised on purpose: the tests run "discord", so the rule
        // only matches because setAppRules() trims and lower-cases it.
        state->setAppRules (rulesOf ({ { true, " Discord ", "Gaming Pro" }, { true, "obs", "Streaming Studio" } }));
        state->setAppAutoSwitch (true);
    }

    // A rule replaces parameters, preset name and modified flag together, so a restore counts only
    // when all three are back.
    void expectUserSetting()
    {
        EXPECT_TRUE (sameParams (state->getParams(), user));
        EXPECT_EQ (state->getPresetName(), "Warm Voice");
        EXPECT_TRUE (state->isModified());
    }

    LogCapture log;
    // Snapshot taken by startWithUserSetting() after the edit and before the rules are set.
    ChainParams user;
};

TEST_F (AppRulesTest, RulesAreStoredTrimmedAndLowerCasedAndReadLeniently)
{
    start();
    // Only blanks and case are normalised: " Discord.EXE " becomes "discord.exe" and keeps its
    // extension. A disabled rule and one without a preset are stored too.
    state->setAppRules (rulesOf ({ { true, " Discord.EXE ", "Gaming Pro" }, { false, "obs", "" } }));
    EXPECT_EQ (settings().getValue ("appRules"),
               R"([{"enabled": true, "process": "discord.exe", "preset": "Gaming Pro"}, {"enabled": false, "process": "obs", "preset": ""}])");
    state->setAppRules (rulesOf ({}));
    EXPECT_EQ (settings().getValue ("appRules"), "[]");

    // Written past setAppRules(), as a file edited by hand would be, so that reading is tested
    // without the normalising done on writing.
    settings().setValue ("appRules", R"([{"process": "Zoom"}, 5, {"enabled": false}])");
    const auto rules = state->getAppRules();
    ASSERT_EQ (rules.size(), 3);
    EXPECT_TRUE (rules[0].enabled) << "missing \"enabled\" counts as enabled";
    EXPECT_EQ (rules[0].process, "Zoom") << "read as stored";
    // The entry 5 is no object, yet it yields a default rule instead of being dropped, so the
    // rules after it keep their positions.
    EXPECT_TRUE (rules[1] == AppRule {});
    EXPECT_FALSE (rules[2].enabled);
    for (const char* notAnArray : { R"({"process": "zoom"})", "", "nonsense" })
    {
        settings().setValue ("appRules", notAnArray);
        EXPECT_TRUE (state->getAppRules().isEmpty()) << notAnArray;
    }
}

// One program session after another, as the user lives it: each row changes the running
// programs (or the switch) and runs one check.
TEST_F (AppRulesTest, ScenariosOfRunningProgramsTakeOverAndGiveBackTheUserSetting)
{
    startWithUserSetting();

    struct Step
    {
        const char* what;
        juce::StringArray running;
        const char* preset; ///< nullptr: the user's own setting is back
        const char* activeProcess;
        int notifications;
        const char* logLine;
    };
    // The steps build on each other: every row starts from the rule and setting the previous row
    // left, so they cannot be reordered or run alone.
    const std::vector<Step> steps {
        { "no program runs", { "bash", "firefox" }, nullptr, "", 0, nullptr },
        { "discord starts: its rule takes over", { "bash", "discord" }, "Gaming Pro", "discord", 1, "Programm-Profil aktiv: discord -> Gaming Pro" },
        { "the same rule again changes nothing", { "discord" }, "Gaming Pro", "discord", 0, nullptr },
        { "both run: the earlier rule stays", { "discord", "obs" }, "Gaming Pro", "discord", 0, nullptr },
        { "only obs runs: the other rule takes over", { "obs" }, "Streaming Studio", "obs", 1, "Programm-Profil aktiv: obs -> Streaming Studio" },
        { "obs ends: the setting from before the first rule comes back", {}, nullptr, "", 1, "Programm-Profil beendet: obs" },
        { "a name that is only similar does not match", { "discord.exe", "discordx" }, nullptr, "", 0, nullptr },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        running = step.running;
        // A new listener for each step, registered only around the check, so its count belongs to
        // this step alone.
        CountingListener listener;
        state->addListener (&listener);
        const int linesBefore = log.lines.size();
        state->checkAppRules();
        state->removeListener (&listener);

        if (step.preset == nullptr)
            expectUserSetting();
        else
        {
            EXPECT_EQ (state->getPresetName(), step.preset);
            EXPECT_FALSE (state->isModified());
            // Index 3 of the built-in presets is Gaming Pro and index 4 is Streaming Studio. The
            // gain shows that the parameters changed and not just the name.
            EXPECT_EQ (state->getParams().output.gainDb, tvx::builtinPresets()[juce::String (step.preset) == "Gaming Pro" ? 3 : 4].params.output.gainDb);
        }
        EXPECT_EQ (state->getActiveRuleProcess(), step.activeProcess);
        EXPECT_EQ (listener.params, step.notifications);
        // The count covers the whole capture and can still be 1, because no two steps expect the
        // same line. A step without a line must add nothing to the log.
        if (step.logLine != nullptr)
            EXPECT_EQ (log.count (step.logLine), 1);
        else
            EXPECT_EQ (log.lines.size(), linesBefore);
    }
}

TEST_F (AppRulesTest, SwitchingOffUnderARuleRestoresAtOnceAndIgnoredRulesNeverTakeOver)
{
    startWithUserSetting();
    running = { "discord" };
    state->checkAppRules();
    ASSERT_EQ (state->getPresetName(), "Gaming Pro");
    // No check follows: switching off must itself end the rule, restore the setting and log the
    // end.
    state->setAppAutoSwitch (false);
    expectUserSetting();
    EXPECT_EQ (log.count ("Programm-Profil beendet: discord"), 1);

    // Each rule is unusable for another reason: disabled, no preset, a preset that does not exist,
    // no process name. The first three name the running program, so only those reasons keep them
    // from taking over.
    state->setAppRules (rulesOf ({ { false, "discord", "Gaming Pro" }, { true, "discord", "" }, { true, "discord", "Gibt es nicht" }, { true, "", "Gaming Pro" } }));
    state->setAppAutoSwitch (true);
    state->checkAppRules();
    expectUserSetting();
    EXPECT_EQ (state->getActiveRuleProcess(), "");
}

TEST_F (AppRulesTest, TimerChecksEveryThirdTick)
{
    startWithUserSetting();
    running = { "discord" };
    state->timerCallback();
    state->timerCallback();
    // Two ticks must not be enough; the check comes with the third.
    EXPECT_EQ (state->getActiveRuleProcess(), "");
    state->timerCallback();
    EXPECT_EQ (state->getActiveRuleProcess(), "discord");
}

TEST_F (AppRulesTest, QuittingUnderARuleKeepsTheUsersOwnSettingForTheNextStart)
{
    startWithUserSetting();
    running = { "discord" };
    state->checkAppRules();
    ASSERT_EQ (state->getPresetName(), "Gaming Pro");
    state->timerCallback(); // the rule's change is dirty: a tick writes "state"

    restartProgram(); // the destructor writes "state" and the microphone's profile
    // No check has run since the restart, so this is the setting as it was stored. Had the rule's
    // values been saved, Gaming Pro would show here.
    expectUserSetting();

    // Both stored records hold the user's setting, not the rule's.
    const auto profile = tvx::MicProfile::fromJsonText (settings().getValue (tvx::profileKeyFor ("Mikrofon (USB Audio)")));
    ASSERT_TRUE (profile.has_value());
    EXPECT_EQ (profile->preset, "Warm Voice");
    EXPECT_TRUE (sameParams (profile->params, user));
}

/** What the user sets while a rule is in force that no preset changes: mute, input level,
    channel and a macro dial. */
void setInputAndMacrosUnderTheRule (tvx::AppState& state)
{
    state.setMuted (true);
    state.updateParams ([] (ChainParams& p)
                        {
                            p.input.gainDb = 7.0f;
                            p.input.channel = 2; });
    // Taken from the current parameters so that only warmth changes and the other dials keep their
    // values.
    auto macros = state.getParams().macros;
    macros.warmth = 80.0f;
    state.setMacros (macros);
}

// Looks at these four values only, so it also holds while the rule's preset supplies the rest.
void expectInputAndMacrosKept (const ChainParams& now)
{
    EXPECT_TRUE (now.input.mute) << "the mute was undone";
    EXPECT_EQ (now.input.gainDb, 7.0f);
    EXPECT_EQ (now.input.channel, 2);
    EXPECT_EQ (now.macros.warmth, 80.0f);
}

/** The user's setting with the values set under the rule: the rest must be as before it. */
ChainParams userWithInputAndMacros (ChainParams user)
{
    // Must match setInputAndMacrosUnderTheRule() value for value. Everything else stays the
    // user's: the output gain, for example, has to be 4 dB again, not Gaming Pro's.
    user.input.mute = true;
    user.input.gainDb = 7.0f;
    user.input.channel = 2;
    user.macros.warmth = 80.0f;
    return user;
}

TEST_F (AppRulesTest, MuteLevelChannelAndMacrosSetUnderARuleOutliveItsEnd)
{
    startWithUserSetting();
    running = { "discord" };
    state->checkAppRules();
    ASSERT_EQ (state->getPresetName(), "Gaming Pro");
    setInputAndMacrosUnderTheRule (*state);

    running = {};
    state->checkAppRules();
    EXPECT_EQ (state->getPresetName(), "Warm Voice");
    expectInputAndMacrosKept (state->getParams());
    EXPECT_TRUE (sameParams (state->getParams(), userWithInputAndMacros (user)));
}

TEST_F (AppRulesTest, MuteLevelChannelAndMacrosSetUnderARuleOutliveARestart)
{
    startWithUserSetting();
    running = { "discord" };
    state->checkAppRules();
    ASSERT_EQ (state->getPresetName(), "Gaming Pro");
    setInputAndMacrosUnderTheRule (*state);

    restartProgram(); // the rule's program still runs
    expectInputAndMacrosKept (state->getParams());
    // The rule takes over a second time here, and must neither reset the four values nor lose them
    // for its end.
    state->checkAppRules();
    expectInputAndMacrosKept (state->getParams());

    running = {};
    state->checkAppRules();
    EXPECT_EQ (state->getPresetName(), "Warm Voice");
    // Compares the whole record: the four values from under the rule, everything else from before
    // it, although a restart lay in between.
    EXPECT_TRUE (sameParams (state->getParams(), userWithInputAndMacros (user)));

    const auto profile = tvx::MicProfile::fromJsonText (settings().getValue (tvx::profileKeyFor ("Mikrofon (USB Audio)")));
    ASSERT_TRUE (profile.has_value());
    expectInputAndMacrosKept (profile->params);
}

TEST_F (AppRulesTest, SwitchingTheMicrophoneUnderARuleKeepsEachMicrophonesOwnValues)
{
    startWithUserSetting();
    // The headset has a profile of its own: Radio Host with 9 dB input gain.
    state->setAppAutoSwitch (false);
    // The switch is off here so that the headset's profile is made from the user's own edits,
    // without a rule involved.
    state->setInputDevice ("Headset Mic");
    state->applyPreset (state->getPresets()[7]);
    state->updateParams ([] (ChainParams& p)
                         { p.input.gainDb = 9.0f; });
    const auto headset = state->getParams();
    state->setInputDevice ("Mikrofon (USB Audio)");
    expectUserSetting();
    state->setAppAutoSwitch (true);

    running = { "discord" };
    state->checkAppRules();
    state->setInputDevice ("Headset Mic");
    EXPECT_EQ (state->getPresetName(), "Gaming Pro") << "the rule stays in force";
    // Under a rule the sound comes from its preset, while the input gain follows the microphone: 9
    // dB from the headset's profile.
    EXPECT_EQ (state->getParams().input.gainDb, 9.0f) << "with the headset's own input gain";

    running = {};
    state->checkAppRules();
    // The rule began on the other microphone, so giving back the setting saved at its start would
    // be wrong here; the current microphone's own setting has to come.
    EXPECT_TRUE (sameParams (state->getParams(), headset)) << "the rule ends into the headset's own setting";
    EXPECT_EQ (state->getPresetName(), "Radio Host");

    state->setInputDevice ("Mikrofon (USB Audio)");
    expectUserSetting();
}

TEST_F (AppRulesTest, ACalibrationUnderARuleBecomesTheUsersOwnSetting)
{
    startWithUserSetting();
    running = { "discord" };
    state->checkAppRules();
    tvx::CalibrationReport report;
    // Without this flag the report counts as incomplete and applyCalibration() changes nothing.
    report.analysed = true;
    report.proposed = tvx::builtinPresets()[8].params;
    report.noiseProfile = { 1e-5f };
    state->applyCalibration (report);
    const auto calibrated = state->getParams();

    // Read without a tick or restart in between: applyCalibration() has to write the profile at
    // once, even under a rule.
    const auto profile = tvx::MicProfile::fromJsonText (settings().getValue (tvx::profileKeyFor ("Mikrofon (USB Audio)")));
    ASSERT_TRUE (profile.has_value());
    EXPECT_EQ (profile->preset, "Kalibriert");
    EXPECT_TRUE (sameParams (profile->params, calibrated));

    running = {};
    state->checkAppRules();
    EXPECT_EQ (state->getPresetName(), "Kalibriert") << "the rule's end does not undo the calibration";
    EXPECT_TRUE (sameParams (state->getParams(), calibrated));
}

TEST (AppRuleNames, SuggestedNamesAreThisSystemsExecutableNames)
{
    const auto names = tvx::getSuggestedProcessNames();
#if JUCE_WINDOWS
    EXPECT_EQ (names.size(), 17);
#else
    for (const char* expected : { "discord", "obs", "steam", "zoom", "chrome" })
        EXPECT_TRUE (names.contains (expected)) << expected;
    // Names are matched whole: in the scenarios above "discord.exe" does not trigger the rule for
    // "discord". A suggestion with an extension or a capital would therefore never fit a process
    // here.
    for (const auto& name : names)
    {
        EXPECT_FALSE (name.endsWith (".exe")) << name;
        EXPECT_EQ (name, name.toLowerCase()) << "the process list is lower-case";
    }
#endif
}
} // namespace
