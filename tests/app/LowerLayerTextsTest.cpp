// The text contract between the layers: the DSP core and the update verification hand German
// sentences up (health issues, calibration findings and verdicts, verification results), and
// every one of them must come back in English from translateUi. The texts are collected by
// triggering them where that is cheap (health, verification, the calibration's early exits)
// and from a table of the analysis's findings, which a scan of the core's sources keeps
// complete: a new finding or verdict in the code that the table lacks fails the test.

#include "app/Translation.h"
#include "engine/core/Calibration.h"
#include "engine/core/Health.h"
#include "tests/verify/TestSigner.h"
#include "verify/UpdateManifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
/** Umlauts or words no English sentence of ours contains. */
bool looksGerman (const juce::String& text)
{
    if (text.containsAnyOf (juce::String::fromUTF8 ("äöüÄÖÜß")))
        return true;
    for (const char* word : { " und ", " der ", " die ", " das ", " nicht ", " ist ", " wird ", "Bitte", "Mikrofon", " zu ", " ein " })
        if (text.contains (word))
            return true;
    return false;
}

struct English : ::testing::Test
{
    void SetUp() override { tvx::setUiLanguage ("en"); }
    void TearDown() override { tvx::setUiLanguage ("de"); }

    void expectEnglish (const std::set<std::string>& texts, const char* source)
    {
        ASSERT_FALSE (texts.empty()) << source;
        for (const auto& text : texts)
        {
            const auto german = juce::String::fromUTF8 (text.c_str());
            const auto english = tvx::translateUi (german);
            EXPECT_TRUE (english != german && ! looksGerman (english))
                << source << ":\n  " << text << "\n  -> " << english.toStdString();
        }
    }
};

TEST_F (English, EveryHealthIssue)
{
    // Every combination of the switches, with each measured value on both sides of its bound.
    std::set<std::string> texts;
    for (int bits = 0; bits < (1 << 10); ++bits)
        for (int level = 0; level < 2; ++level)
        {
            tvx::HealthInput in;
            in.inputOpen = bits & 1;
            in.inputLost = bits & 2;
            in.cableInstalled = bits & 4;
            in.cableActive = bits & 8;
            in.monitoring = bits & 16;
            in.monitorOnLoudspeaker = bits & 32;
            in.monitorIsCable = bits & 64;
            in.speechRecent = bits & 128;
            in.formatError = bits & 256;
            in.digitalSilence = bits & 512;
            in.clipRecent = level;
            in.underrunRecent = level;
            in.cpuLoad = level ? 0.9f : 0.1f;
            in.speechLevelDb = level ? -50.0f : -20.0f;
            in.noiseFloorDb = level ? -30.0f : -70.0f;
            in.calibratedNoiseFloorDb = level ? -60.0f : 0.0f;
            for (const auto& issue : tvx::evaluateHealth (in))
            {
                texts.insert (issue.title);
                texts.insert (issue.message);
            }
        }
    EXPECT_GE (texts.size(), 2u * 14u); // every issue the diagnostics know, title and message
    expectEnglish (texts, "health");
}

TEST_F (English, EveryUpdateVerificationResult)
{
    const tvx::test::TestSigner signer;
    const std::string hash (64, 'a');
    const auto manifest = [&] (const std::string& product, const std::string& version, const std::string& sha, const std::string& file)
    {
        return "{\"product\":\"" + product + "\",\"version\":\"" + version + "\",\"channel\":\"stable\",\"file\":\"" + file
               + "\",\"sha256\":\"" + sha + "\",\"released\":\"2024-05-01\",\"size\":1000,\"rollback_from\":[]}";
    };
    const std::string cases[] = {
        manifest ("TessavoxPro", "1.2.0", hash, "Setup.exe"), // signed with another key below
        manifest ("OtherProduct", "1.2.0", hash, "Setup.exe"),
        manifest ("TessavoxPro", "one", hash, "Setup.exe"),
        manifest ("TessavoxPro", "1.2.0", "abc", "Setup.exe"),
        manifest ("TessavoxPro", "1.2.0", hash, "../Setup.exe"),
    };
    std::set<std::string> texts;
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        tvx::UpdateManifest out;
        const auto signature = i == 0 ? tvx::test::TestSigner (0x11).sign (cases[i]) : signer.sign (cases[i]);
        texts.insert (tvx::verifyUpdateManifest (cases[i], signature, signer.publicKeyText(), out));
    }
    EXPECT_EQ (texts.size(), 5u);
    EXPECT_EQ (texts.count (""), 0u);
    expectEnglish (texts, "update verification");
}

/** The findings and verdicts of a complete analysis, with numbers as the analysis writes them. */
const char* const analysisTexts[] = {
    "Beim lauten Sprechen ist der Eingang (fast) übersteuert. Bitte die Verstärkung direkt am Mikrofon bzw. Audio-Interface etwas senken – digitale Übersteuerung lässt sich in der Software nicht mehr reparieren.",
    "Deine Stimme kommt sehr leise an (-42,5 dBFS). Erhöhe nach Möglichkeit die Hardware-Verstärkung oder sprich näher am Mikrofon – digitales Anheben verstärkt auch das Rauschen.",
    "Tieffrequente Störungen (Lüfter, Trittschall) erkannt – Hochpass auf 100 Hz gesetzt.",
    "Elektrisches Brummen bei 50,0 Hz erkannt – Brummfilter aktiviert. Ursache ist oft eine Masseschleife oder ein ungeschirmtes Kabel.",
    "Der Abstand zwischen Stimme und Hintergrund ist gering (12,3 dB). Starke Rauschunterdrückung aktiviert – näher ans Mikrofon zu gehen hilft am meisten.",
    "Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung wird der Hintergrund in Pausen sanft abgesenkt, damit keine Wörter verloren gehen.",
    "Kurze Klick- oder Tastaturgeräusche erkannt – die Sprachaktivierung ignoriert jetzt kurze Geräusche.",
    "Equalizer an dein Mikrofon angepasst: Bass (120 Hz) +2,5 dB, Wärme (300 Hz) \xE2\x88\x92"
    "3,0 dB.",
    "Equalizer an dein Mikrofon angepasst: Mitten (800 Hz) +1,5 dB, obere Mitten (2000 Hz) \xE2\x88\x92"
    "2,0 dB.",
    "Equalizer an dein Mikrofon angepasst: Präsenz (4000 Hz) +2,0 dB, Brillanz (9000 Hz) +1,5 dB.",
    "Störende Resonanz bei 350,0 Hz gezielt abgesenkt.",
    "Ausgeprägte S-Laute erkannt – De-Esser etwas kräftiger eingestellt.",
    "Deine Lautstärke schwankt stark – Auto-Pegel eingeschaltet, damit du immer gleich laut ankommst.",
    "Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa 7 kHz",
    "Leises oder weit entferntes Mikrofon – oberhalb von etwa 9 kHz geht die Stimme im Rauschen unter",
    "Nahbesprechung mit kräftigem Bass – typisch für dynamische und Broadcast-Mikrofone",
    "Eher dünn und mit viel Raumanteil – typisch für eingebaute Laptop- oder Webcam-Mikrofone",
    "Heller, detailreicher Klang – typisch für Kondensator- und USB-Mikrofone",
    "Ausgewogener Klang",
};

TEST_F (English, EveryCalibrationFindingAndVerdict)
{
    std::set<std::string> texts (std::begin (analysisTexts), std::end (analysisTexts));

    // The early exits, triggered: a rate that cannot be, takes too short, takes without speech.
    const std::vector<float> second (48000, 0.0f), quietFiveSeconds (5 * 48000, 1.0e-4f);
    const auto current = tvx::ChainParams::defaults();
    for (const auto& report : { tvx::analyzeCalibration (second, second, second, 0.0, current),
                                tvx::analyzeCalibration (second, second, second, 48000.0, current),
                                tvx::analyzeCalibration (quietFiveSeconds, quietFiveSeconds, quietFiveSeconds, 48000.0, current) })
    {
        ASSERT_EQ (report.findings.size(), 1u);
        texts.insert (report.findings.front());
    }
    EXPECT_EQ (texts.size(), std::size (analysisTexts) + 3);
    expectEnglish (texts, "calibration");
}

TEST (LowerLayerTexts, TheFindingsTableCoversEveryFindingInTheCode)
{
    // Every literal that starts a finding or a verdict in the core's sources begins some text of
    // the table (the early exits' named texts are triggered above).
    const std::regex start (R"re((?:findings\.push_back\s*\(\s*(?:formatDecimal\s*\(\s*)?|microphoneVerdict\s*=\s*|std::string text\s*=\s*)"((?:[^"\\]|\\.)*)")re");
    const auto core = std::filesystem::path (TVX_TEST_DATA_DIR) / ".." / ".." / "engine" / "core";
    int literals = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (core))
    {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream in (entry.path());
        std::stringstream source;
        source << in.rdbuf();
        const auto text = source.str();
        for (std::sregex_iterator it (text.begin(), text.end(), start), end; it != end; ++it)
        {
            const auto literal = (*it)[1].str();
            ++literals;
            const bool covered = std::any_of (std::begin (analysisTexts), std::end (analysisTexts), [&] (const char* t)
                                              { return std::string (t).rfind (literal, 0) == 0; });
            EXPECT_TRUE (covered) << entry.path().filename() << ": \"" << literal << "\" has no entry in the table";
        }
    }
    EXPECT_GE (literals, 17);
}
} // namespace
