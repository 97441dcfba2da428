/*
 * These tests pin down which issues evaluateHealth reports for a given HealthInput, and in what
 * order, with what severity and wording. A rule table starts from an input with nothing wrong,
 * applies one change per case and compares the resulting list of keys. A second test triggers ten
 * issues at once to fix their order, severities and some texts. The remaining issues, which cannot
 * appear beside those ten, are reached through separate inputs.
 */
#include "engine/core/Health.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace tvx;

namespace
{
// An input with everything healthy, to which each case adds its fault.
HealthInput healthy()
{
    // These three flags are the whole difference from a default input. Without the first two, the
    // default reports a closed input and a missing cable; without the third, an installed cable
    // counts as idle.
    HealthInput in;
    in.inputOpen = true;
    in.cableInstalled = true;
    in.cableActive = true;
    return in;
}

// Keeps the keys in the order evaluateHealth returned them, so a comparison also fails on a
// swapped, doubled or extra issue.
std::vector<std::string> keysOf (const HealthInput& in)
{
    std::vector<std::string> keys;
    for (const auto& issue : evaluateHealth (in))
        keys.push_back (issue.key);
    return keys;
}

using Keys = std::vector<std::string>;
} // namespace

// The second check carries the rule table: since healthy() yields no issue, every key seen there
// must come from that case's change.
TEST (Health, DefaultInput)
{
    EXPECT_EQ (keysOf (HealthInput()), (Keys { "input-closed", "cable-missing" }));
    EXPECT_TRUE (evaluateHealth (healthy()).empty());
}

TEST (Health, RuleTable)
{
    struct Case
    {
        const char* name;
        std::function<void (HealthInput&)> change;
        Keys expected;
    };

    // The numeric limits are themselves still acceptable. A speech level of -36 dB, a noise floor
    // of -45 dB and a load of 0.7 report nothing. Recalibration needs a rise of more than 8 dB:
    // from -60 to -51.9 is 8.1 and reports, from -60 to -52 is exactly 8 and does not. A NaN
    // calibration must report nothing, and an underrun value of -1 still counts.
    const Case cases[] = {
        { "lost and closed", [] (HealthInput& i)
          { i.inputLost = true; i.inputOpen = false; },
          { "input-lost" } },
        { "closed", [] (HealthInput& i)
          { i.inputOpen = false; },
          { "input-closed" } },
        { "format", [] (HealthInput& i)
          { i.formatError = true; },
          { "format" } },
        { "cable idle", [] (HealthInput& i)
          { i.cableActive = false; },
          { "cable-idle" } },
        { "cable missing", [] (HealthInput& i)
          { i.cableInstalled = false; i.cableActive = true; },
          { "cable-missing" } },
        { "loop wins over loudspeaker", [] (HealthInput& i)
          { i.monitorIsCable = true; i.monitoring = true; i.monitorOnLoudspeaker = true; },
          { "loop" } },
        { "loudspeaker", [] (HealthInput& i)
          { i.monitoring = true; i.monitorOnLoudspeaker = true; },
          { "feedback" } },
        { "loudspeaker not monitoring", [] (HealthInput& i)
          { i.monitorOnLoudspeaker = true; },
          {} },
        { "clip", [] (HealthInput& i)
          { i.clipRecent = 3; },
          { "clip" } },
        { "quiet without speech", [] (HealthInput& i)
          { i.speechLevelDb = -40.0f; },
          {} },
        { "quiet with speech", [] (HealthInput& i)
          { i.speechLevelDb = -40.0f; i.speechRecent = true; },
          { "too-quiet" } },
        { "-36 is loud enough", [] (HealthInput& i)
          { i.speechLevelDb = -36.0f; i.speechRecent = true; },
          {} },
        { "silence hides quiet, not noisy", [] (HealthInput& i)
          { i.digitalSilence = true; i.speechRecent = true; i.noiseFloorDb = -30.0f; },
          { "digital-silence", "noisy" } },
        { "noise floor -45 is fine", [] (HealthInput& i)
          { i.noiseFloorDb = -45.0f; },
          {} },
        { "input checks need an open input", [] (HealthInput& i)
          { i.inputOpen = false; i.digitalSilence = true; i.noiseFloorDb = -30.0f; i.calibratedNoiseFloorDb = -60.0f; },
          { "input-closed" } },
        { "never calibrated", [] (HealthInput& i)
          { i.noiseFloorDb = -46.0f; },
          {} },
        { "recalibrate", [] (HealthInput& i)
          { i.calibratedNoiseFloorDb = -60.0f; i.noiseFloorDb = -51.9f; },
          { "recalibrate" } },
        { "recalibrate edge", [] (HealthInput& i)
          { i.calibratedNoiseFloorDb = -60.0f; i.noiseFloorDb = -52.0f; },
          {} },
        { "calibrated NaN", [] (HealthInput& i)
          { i.calibratedNoiseFloorDb = std::numeric_limits<float>::quiet_NaN(); i.noiseFloorDb = -50.0f; },
          {} },
        { "underrun", [] (HealthInput& i)
          { i.underrunRecent = -1; },
          { "underrun" } },
        { "cpu 0.7", [] (HealthInput& i)
          { i.cpuLoad = 0.7f; },
          {} },
        { "cpu 0.71", [] (HealthInput& i)
          { i.cpuLoad = 0.71f; },
          { "cpu" } },
    };

    for (const auto& c : cases)
    {
        // A fresh input for each case, so that faults do not pile up from one case to the next.
        auto in = healthy();
        c.change (in);
        EXPECT_EQ (keysOf (in), c.expected) << c.name;
    }
}

// Conditions that would displace another issue are left out: a closed input, a missing cable and
// digital silence each suppress something expected here.
TEST (Health, EverythingFailingPinsOrderSeveritiesAndTexts)
{
    HealthInput in;
    in.inputOpen = true; // the input-only checks need it; "input-lost" still fires
    in.inputLost = true;
    in.formatError = true;
    in.cableInstalled = true;
    in.cableActive = false;
    // Monitoring stays off, so "loop" has to fire on this flag alone, whereas "feedback" needs
    // monitoring as well.
    in.monitorIsCable = true;
    in.clipRecent = 1;
    in.speechRecent = true;
    in.speechLevelDb = -60.0f;
    in.noiseFloorDb = -20.0f;
    // The floor rose by 50 dB, from -70 to -20, so "noisy" and "recalibrate" are both due and
    // neither may hide the other.
    in.calibratedNoiseFloorDb = -70.0f;
    in.underrunRecent = 1;
    in.cpuLoad = 0.95f;

    const auto issues = evaluateHealth (in);
    const Keys keys = { "input-lost", "format", "cable-idle", "loop", "clip", "too-quiet", "noisy", "recalibrate", "underrun", "cpu" };
    // Parallel to keys: entry i is the severity of keys[i], so the two lists must be edited
    // together.
    const int severities[] = { 2, 2, 1, 2, 2, 1, 1, 0, 1, 1 };
    // Must stop the test on a mismatch, because the loop and the checks after it index into issues
    // up to 9.
    ASSERT_EQ (issues.size(), keys.size());

    for (size_t i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ (issues[i].key, keys[i]);
        EXPECT_EQ (issues[i].severity, severities[i]) << keys[i];
        EXPECT_FALSE (issues[i].title.empty());
        EXPECT_FALSE (issues[i].message.empty());
    }

    EXPECT_EQ (issues[0].title, "Mikrofonverbindung verloren");
    EXPECT_EQ (issues[3].title, "Rückkopplungsgefahr");
    EXPECT_EQ (issues[4].message, "Das Signal erreicht bereits am Gerät 0 dBFS. Senke die Verstärkung am Mikrofon oder Audio-Interface – verzerrte Aufnahmen lassen sich nachträglich nicht reparieren.");
    EXPECT_EQ (issues[9].title, "Hohe Audio-Auslastung");

    // The remaining four issues, each with its quoted text.
    HealthInput other;
    // The cable stays uninstalled by default, which supplies the third issue. With monitorIsCable
    // left off, "loop" does not take the place of "feedback".
    other.digitalSilence = true;
    other.inputOpen = true;
    other.monitoring = true;
    other.monitorOnLoudspeaker = true;
    const auto more = evaluateHealth (other);
    ASSERT_EQ (more.size(), 3u);
    EXPECT_EQ (more[0].key, "cable-missing");
#if defined(_WIN32)
    // The advice on how to get a cable differs by platform, so a change to either text has to be
    // checked in a build for that platform.
    EXPECT_EQ (more[0].message, "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht empfangen. Installiere VB-CABLE (Seite \"Virtuelles Mikrofon\").");
#else
    EXPECT_EQ (more[0].message, "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht empfangen. Lege das virtuelle Kabel an (Seite \"Virtuelles Mikrofon\").");
#endif
    EXPECT_EQ (more[1].key, "feedback");
    EXPECT_EQ (more[1].severity, 1);
    EXPECT_EQ (more[2].key, "digital-silence");
    EXPECT_EQ (more[2].title, "Kein Signal vom Mikrofon");

    // DefaultInput already pins "input-closed" as the first entry of this list.
    const auto closed = evaluateHealth (HealthInput());
    EXPECT_EQ (closed[0].message, "Wähle unter \"Mikrofon & Geräte\" ein Aufnahmegerät aus.");
    EXPECT_EQ (closed[0].severity, 2);
}
