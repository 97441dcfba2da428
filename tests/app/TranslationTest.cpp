#include "app/Translation.h"
#include "app/TranslationTable.h"
#include "tests/app/ReferencePairs.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

// Every test starts and ends with German active and an empty cache.
class Translation : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        tvx::setUiLanguage ("de");
        tvx::clearTranslationCache();
    }
};

struct Case
{
    const char* german;
    const char* english;
};

//==============================================================================
TEST_F (Translation, EnglishTextsOfWorkedExamplesAndEdgeCases)
{
    const Case cases[] = {
        // whole key
        { "Einstellungen", "Settings" },
        { "# kHz · # Kanale", "# kHz · # channels" },
        // number templates: U+2212 becomes "-", decimal comma becomes a point, "+" is kept
        { "Schwelle \xe2\x88\x92"
          "45 dB",
          "Threshold -45 dB" },
        { "Präsenz 1,5 dB", "Presence 1.5 dB" },
        { "Präsenz +3 dB", "Presence +3 dB" },
        { "Kompressor 4:1 ab -18 dB", "Compressor 4:1 from -18 dB" },
        { "48 kHz · 2 Kanäle", "48 kHz · 2 channels" },
        { "Band 7", "Band 7" },
        // a template that is not a key leaves the text, comma and all, untouched
        { "Pegel 1,5 dB", "Pegel 1,5 dB" },
        // trailing full stop, also after a number template
        { "Mikrofonverbindung verloren.", "Microphone connection lost." },
        { "Update 1.2.3 ist bereit zur Installation.", "Update 1.2.3 is ready to install." },
        // prefixes: the key alone comes from the table, a longer text from the prefix step
        { "Speichern fehlgeschlagen: Datenträger voll", "Saving failed: Datenträger voll" },
        { "Fehler: ", "Error: " },
        { "Fehler: Stumm", "Error: Mute" },
        { "Fehler 42", "Error 42" },
        // a date stays one number, so it reaches the prefix step and is kept as it is
        { "Zuletzt abgeglichen: 12.03.2024 14:05", "Last synced: 12.03.2024 14:05" },
        // surrounding white space stays exactly
        { "  Stumm ", "  Mute " },
        { "\tSchwelle 3 dB  ", "\tThreshold 3 dB  " },
        // separated parts
        { "Tessavox Pro 1.2.3  ·  Made in Germany  ·  Audio wird nur lokal auf diesem PC verarbeitet",
          "Tessavox Pro 1.2.3  ·  Made in Germany  ·  audio is processed only on this PC" },
        { "Stumm, Stumm", "Mute, Mute" },
        { "KI · Stark", "KI · Strong" },
        { "Foo, Bar", "Foo, Bar" },
        // lines and bullets, empty lines kept
        { "•  Stumm\nEinstellungen", "•  Mute\nSettings" },
        { "\nStumm\n\nUnbekannt\n", "\nMute\n\nUnbekannt\n" },
        { "\nAchtung: Monitoring über Lautsprecher kann Rückkopplungen erzeugen. Kopfhörer verwenden!",
          "\nWarning: monitoring through speakers can cause feedback. Use headphones!" },
        // unknown text and plain white space come back unchanged
        { "Unbekannter Text", "Unbekannter Text" },
        { "   ", "   " },
    };

    tvx::setUiLanguage ("en");

    for (const auto& c : cases)
        EXPECT_EQ (tvx::translateUi (u8 (c.german)), u8 (c.english)) << c.german;
}

TEST_F (Translation, GermanPassesEverythingThroughWithoutCaching)
{
    for (const auto* text : { "Einstellungen", "Schwelle -45 dB", "Unbekannt", "•  Stumm\nEinstellungen" })
        EXPECT_EQ (tvx::translateUi (u8 (text)), u8 (text));

    EXPECT_EQ (tvx::getTranslationCacheSize(), 0u);

    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi ({}), juce::String());
    EXPECT_EQ (tvx::getTranslationCacheSize(), 0u);
}

TEST_F (Translation, OnlyExactlyEnSelectsEnglish)
{
    const std::pair<const char*, bool> cases[] = { { "en", true }, { "EN", false }, { "en-US", false }, { "de", false }, { "", false } };

    for (const auto& [code, english] : cases)
    {
        tvx::setUiLanguage (code);
        EXPECT_EQ (tvx::isUiEnglish(), english) << code;
        EXPECT_EQ (tvx::translateUi ("Stumm"), english ? "Mute" : "Stumm") << code;
    }
}

TEST_F (Translation, CacheIsEmptiedBeyond4000Entries)
{
    tvx::setUiLanguage ("en");

    for (int i = 0; i < 4000; ++i)
        tvx::translateUi ("Pegel " + juce::String (i));

    EXPECT_EQ (tvx::getTranslationCacheSize(), 4000u);

    tvx::translateUi ("Pegel 4000");
    EXPECT_EQ (tvx::getTranslationCacheSize(), 4001u);

    tvx::translateUi ("Pegel 1"); // cached: no new entry, nothing emptied
    EXPECT_EQ (tvx::getTranslationCacheSize(), 4001u);

    EXPECT_EQ (tvx::translateUi ("Schwelle 4001 dB"), "Threshold 4001 dB");
    EXPECT_EQ (tvx::getTranslationCacheSize(), 1u);
}

TEST_F (Translation, DeepNestingEndsAtTheDepthLimits)
{
    tvx::setUiLanguage ("en");

    juce::String nested;

    for (int i = 0; i < 20; ++i)
        nested << "Fehler: ";

    nested << "Stumm";

    // The prefix step runs at piece depths 0 to 4; deeper pieces are left as they are.
    juce::String expected;

    for (int i = 0; i < 20; ++i)
        expected << (i < 5 ? "Error: " : "Fehler: ");

    expected << "Stumm";
    EXPECT_EQ (tvx::translateUi (nested), expected);

    // Bullets, blanks and separators piled on each other also end.
    juce::String tangled;

    for (int i = 0; i < 200; ++i)
        tangled << u8 ("•  ") << " Fehler:  · Stumm, \n";

    EXPECT_TRUE (tvx::translateUi (tangled).startsWith (u8 ("•   Error: ")));
}

TEST_F (Translation, TextsThatAreNotUtf8AreShownAsTheyAre)
{
    tvx::setUiLanguage ("en");

    // Bytes from a file or a server that are not UTF-8: a lead byte cut off by the end, a
    // four-byte lead before the end, a stray continuation byte. Reading them as characters would
    // step past the terminator (AddressSanitizer catches that); they come back unchanged.
    for (const char* bytes : { "Stumm 4,5 dB \xce", "Stumm \xf4", "Fehler: \x80 Stumm" })
    {
        const auto text = juce::String::fromUTF8 (bytes, (int) std::strlen (bytes));
        EXPECT_EQ (tvx::translateUi (text), text) << bytes;
    }

    // A valid text next to them still translates.
    EXPECT_EQ (tvx::translateUi ("Stumm"), "Mute");
}

TEST_F (Translation, NumberTemplates)
{
    juce::StringArray numbers;
    EXPECT_EQ (tvx::makeNumberTemplate (u8 ("Kompressor 4:1 ab \xe2\x88\x92"
                                            "20,5 dB, 1.000 Hz, x-3, MP3-Export, -x, 5."),
                                        numbers),
               u8 ("Kompressor #:# ab # dB, # Hz, x#, MP#-Export, -x, #."));
    EXPECT_EQ (numbers, juce::StringArray ({ "4", "1", "-20.5", "1.000", "-3", "3", "5" }));

    // Non-ASCII digits are not numbers.
    numbers.clear();
    EXPECT_EQ (tvx::makeNumberTemplate (u8 ("\xd9\xa3 dB"), numbers), u8 ("\xd9\xa3 dB"));
    EXPECT_TRUE (numbers.isEmpty());

    // Surplus numbers are dropped, surplus "#" places stay.
    EXPECT_EQ (tvx::fillNumberTemplate ("# dB", { "1", "2" }), "1 dB");
    EXPECT_EQ (tvx::fillNumberTemplate ("# to # dB", { "3" }), "3 to # dB");
    EXPECT_EQ (tvx::fillNumberTemplate ("none", { "3" }), "none");
}

TEST_F (Translation, TwoThreadsDrawingTextsAgree)
{
    tvx::setUiLanguage ("en");

    auto draw = [] (int offset, bool* allRight)
    {
        for (int i = 0; i < 3000; ++i)
        {
            const auto n = juce::String ((i * 7 + offset) % 5000);
            *allRight = *allRight && tvx::translateUi ("Schwelle " + n + " dB") == "Threshold " + n + " dB";
        }
    };

    bool firstRight = true, secondRight = true;
    std::thread first (draw, 0, &firstRight);
    std::thread second (draw, 1, &secondRight);
    first.join();
    second.join();

    EXPECT_TRUE (firstRight);
    EXPECT_TRUE (secondRight);
    EXPECT_LE (tvx::getTranslationCacheSize(), 4001u);
}

#if JUCE_LINUX || JUCE_BSD
TEST_F (Translation, SystemLanguageComesFromTheLocaleEnvironment)
{
    const char* const names[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
    std::string saved[3];
    bool wasSet[3] = {};

    for (int i = 0; i < 3; ++i)
        if (const auto* value = std::getenv (names[i]))
            saved[i] = value, wasSet[i] = true;

    struct EnvCase
    {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };

    const EnvCase cases[] = {
        { "", "", "de_DE.UTF-8", "de" },
        { "", "", "DE_AT", "de" },
        { "de_CH.UTF-8", "en_US.UTF-8", "en_GB", "de" },
        { "", "en_US.UTF-8", "de_DE.UTF-8", "en" },
        { "", "", "C", "en" },
        { "", "", "", "en" },
    };

    for (const auto& c : cases)
    {
        const char* values[] = { c.lcAll, c.lcMessages, c.lang };

        for (int i = 0; i < 3; ++i)
            setenv (names[i], values[i], 1);

        EXPECT_EQ (tvx::detectSystemLanguage(), c.expected) << c.lcAll << " / " << c.lcMessages << " / " << c.lang;
    }

    for (int i = 0; i < 3; ++i)
    {
        if (wasSet[i])
            setenv (names[i], saved[i].c_str(), 1);
        else
            unsetenv (names[i]);
    }
}
#endif

//==============================================================================
// The table's own consistency: the translator splits and rebuilds texts along "#", edge white
// space, line feeds and " · " separators, so the English side must carry the same ones.

bool isEdgeSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string leadingSpace (const std::string& s)
{
    size_t n = 0;

    while (n < s.size() && isEdgeSpace (s[n]))
        ++n;

    return s.substr (0, n);
}

std::string trailingSpace (const std::string& s)
{
    size_t n = s.size();

    while (n > 0 && isEdgeSpace (s[n - 1]))
        --n;

    return s.substr (n);
}

// The separators in order, each with the spaces around its middle dot.
std::vector<std::string> separators (const std::string& s)
{
    static const std::string dot = "\xc2\xb7";
    std::vector<std::string> found;

    for (auto at = s.find (dot); at != std::string::npos; at = s.find (dot, at + dot.size()))
    {
        size_t begin = at, end = at + dot.size();

        while (begin > 0 && s[begin - 1] == ' ')
            --begin;

        while (end < s.size() && s[end] == ' ')
            ++end;

        found.push_back (s.substr (begin, end - begin));
    }

    return found;
}

TEST (TranslationTable, PairsAreCompleteAndConsistent)
{
    std::set<std::string> keys;
    int templates = 0;

    for (const auto& pair : tvx::uiTextPairs)
    {
        ASSERT_NE (pair.german, nullptr);
        ASSERT_NE (pair.english, nullptr);

        const std::string german = pair.german, english = pair.english;
        EXPECT_FALSE (german.empty());
        EXPECT_FALSE (english.empty()) << german;
        EXPECT_TRUE (keys.insert (german).second) << "duplicate key: " << german;

        EXPECT_EQ (std::count (german.begin(), german.end(), '#'), std::count (english.begin(), english.end(), '#')) << german;
        EXPECT_EQ (std::count (german.begin(), german.end(), '\n'), std::count (english.begin(), english.end(), '\n')) << german;
        EXPECT_EQ (leadingSpace (german), leadingSpace (english)) << german;
        EXPECT_EQ (trailingSpace (german), trailingSpace (english)) << german;
        EXPECT_EQ (separators (german), separators (english)) << german;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (pair.english, (int) english.size())) << german;

        templates += german.find ('#') != std::string::npos ? 1 : 0;
    }

    EXPECT_EQ (keys.size(), 689u);
    EXPECT_EQ (templates, 60);

    // The program's own additional texts follow the same rules and never shadow a fixed key.
    for (const auto& pair : tvx::extraUiTextPairs)
    {
        const std::string german = pair.german, english = pair.english;
        EXPECT_FALSE (english.empty()) << german;
        EXPECT_TRUE (keys.insert (german).second) << "duplicate key: " << german;
        EXPECT_EQ (std::count (german.begin(), german.end(), '#'), std::count (english.begin(), english.end(), '#')) << german;
        EXPECT_EQ (trailingSpace (german), trailingSpace (english)) << german;
    }
    EXPECT_EQ (tvx::getTranslationTable().size(), 689u + tvx::extraUiTextPairCount);
}

// Every German text of the reference pairs is a key, and its English is exactly the pair's, in
// the table and as drawn (texts with a line feed are drawn line by line, so only the table counts).
TEST (TranslationTable, ReferencePairsHaveTheirEnglish)
{
    const auto& table = tvx::getTranslationTable();
    int wrong = 0;

    tvx::setUiLanguage ("en");

    for (const auto& pair : tvx::test::referencePairs)
    {
        const auto german = u8 (pair.german), english = u8 (pair.english);
        const auto found = table.find (german);

        if (found == table.end())
        {
            ADD_FAILURE() << "no key: " << pair.german;
            ++wrong;
            continue;
        }

        EXPECT_EQ (found->second, english) << pair.german;
        if (! german.containsChar ('\n'))
            EXPECT_EQ (tvx::translateUi (german), english) << pair.german;
        wrong += found->second != english ? 1 : 0;
    }

    tvx::setUiLanguage ("de");
    EXPECT_EQ (wrong, 0);
    EXPECT_GE (std::size (tvx::test::referencePairs), 180u);
}

// One number format per language: a decimal comma in German, a point in English, never "-0,0".
TEST_F (Translation, NumbersFollowTheLanguage)
{
    struct NumberCase
    {
        double value;
        int decimals;
        const char* german;
        const char* english;
    };
    const NumberCase cases[] = {
        { -50.14, 1, "-50,1", "-50.1" },
        { 16.0, 1, "16,0", "16.0" },
        { 4.0, 2, "4,00", "4.00" },
        { -0.04, 1, "0,0", "0.0" },
        { 12.6, 0, "13", "13" },
        { -120.0, 1, "-120,0", "-120.0" },
    };
    for (const bool english : { false, true })
    {
        tvx::setUiLanguage (english ? "en" : "de");
        for (const auto& c : cases)
            EXPECT_EQ (tvx::formatUiNumber (c.value, c.decimals), english ? c.english : c.german) << c.value;
    }
    EXPECT_DOUBLE_EQ (tvx::parseUiNumber ("-12,5 dB"), -12.5);
    EXPECT_DOUBLE_EQ (tvx::parseUiNumber ("4.0:1"), 4.0);
}

TEST (TranslationTable, AdditionalTextsTranslate)
{
    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi (u8 ("Ungültige Abtastrate für den MP3-Export.")), "Invalid sample rate for the MP3 export.");
    EXPECT_EQ (tvx::translateUi (u8 ("MP3-Datei kann nicht geschrieben werden: /tmp/a.mp3")), "Cannot write the MP3 file: /tmp/a.mp3");
    tvx::setUiLanguage ("de");
}

// The sound server's device errors as the devices page shows them ("Fehler: " and the open's
// error) and the virtual microphone page (the error alone): the prefix, the device's name as it
// is, the reason; a reason of libpulse's own (English) stays as it is.
TEST (TranslationTable, DeviceErrorsTranslateWithTheirDeviceAndReason)
{
    const struct
    {
        const char *german, *english;
    } cases[] = {
        { "Keine Verbindung zum PulseAudio-Server: Der PulseAudio-Server antwortet nicht",
          "Cannot connect to the PulseAudio server: The PulseAudio server does not answer" },
        { "Fehler: Keine Verbindung zum PulseAudio-Server: Der PulseAudio-Server antwortet nicht",
          "Error: Cannot connect to the PulseAudio server: The PulseAudio server does not answer" },
        { "Gerät konnte nicht geöffnet werden: CABLE Input · Der PulseAudio-Server antwortet nicht",
          "Cannot open the device: CABLE Input · The PulseAudio server does not answer" },
        { "Fehler: Gerät konnte nicht geöffnet werden: USB Audio 2, Mikrofon · No such entity",
          "Error: Cannot open the device: USB Audio 2, Mikrofon · No such entity" },
        { "Gerät konnte nicht gestartet werden: Speakers · Der PulseAudio-Server antwortet nicht",
          "Cannot start the device: Speakers · The PulseAudio server does not answer" },
        { "Keine Verbindung zum PulseAudio-Server: Connection refused", "Cannot connect to the PulseAudio server: Connection refused" },
        { "PulseAudio-Stream kann nicht angelegt werden: Invalid argument", "Cannot create a PulseAudio stream: Invalid argument" },
        { "Keine Kanäle gewählt", "No channels selected" },
        { "Das PulseAudio-Gerät ist nicht mehr vorhanden", "The PulseAudio device is gone" },
        { "Der PulseAudio-Server hat die Verbindung beendet", "The PulseAudio server closed the connection" },
    };

    tvx::setUiLanguage ("en");
    for (const auto& c : cases)
        EXPECT_EQ (tvx::translateUi (u8 (c.german)), u8 (c.english)) << c.german;
    tvx::setUiLanguage ("de");
}

// The texts JUCE draws for its own components (the empty list's "(no choices)", a text field's
// "Cut" ...) come from the program's table in the active language: German, or the German's
// English, which the look and feel then draws unchanged. Any other text of JUCE's stays its own.
TEST_F (Translation, JuceTextsComeInTheActiveLanguage)
{
    const auto& table = tvx::getTranslationTable();
    std::set<std::string> juceTexts;
    for (const auto& pair : tvx::juceTextPairs)
    {
        EXPECT_TRUE (juceTexts.insert (pair.juce).second) << "twice: " << pair.juce;
        EXPECT_NE (table.find (u8 (pair.german)), table.end()) << "no English for " << pair.german;
    }

    for (const bool english : { false, true })
    {
        tvx::setUiLanguage (english ? "en" : "de");
        for (const auto& pair : tvx::juceTextPairs)
        {
            const auto german = u8 (pair.german);
            const auto found = table.find (german);
            if (found == table.end())
                continue;
            const auto shown = juce::translate (juce::String (pair.juce));
            EXPECT_EQ (shown, english ? found->second : german) << pair.juce;
            EXPECT_EQ (tvx::translateUi (shown), english ? found->second : german) << pair.juce;
        }
        EXPECT_EQ (juce::translate ("Quit"), "Quit");
    }
    // JUCE fills the file's name in after translating.
    EXPECT_EQ (juce::translate ("There's already a file called: FLNM").replace ("FLNM", "/tmp/Mix.tvxpreset"),
               "There is already a file called: /tmp/Mix.tvxpreset");
    tvx::setUiLanguage ("de");
    EXPECT_EQ (juce::translate ("(no choices)"), "(nichts zur Auswahl)");
}

TEST (TranslationTable, PrefixKeysAreTheListedOnesLongestFirst)
{
    const char* const expected[] = {
        "Hinweis: Das Mikrofon läuft nicht mit 48 kHz – die KI ist nicht verfügbar, es wird der klassische Filter verwendet (Einstellungen > Abtastrate 48000 Hz). ",
        "Bitte im Browser anmelden und bestätigen.  Code: ",
        "Mikrofon wieder verfügbar – verbinde neu: ",
        "Update erfolgreich installiert – Version ",
        "Equalizer an dein Mikrofon angepasst: ",
        "Low-Latency-Modus nicht möglich für ",
        "Ordner kann nicht angelegt werden: ",
        "Exportiert (MP3, 192 kbit/s): ",
        "Speichern fehlgeschlagen: ",
        "Automatisch kalibriert am ",
        "Programm-Profil beendet: ",
        "Abgleich fehlgeschlagen: ",
        "Programm-Profil aktiv: ",
        "Installierte Version: ",
        "Zuletzt abgeglichen: ",
        "Aktives Mikrofon: ",
        "Windows-Standard: ",
        "Korrekturversion ",
        "Eingangsfehler: ",
        "Angemeldet als ",
        "Kalibriert - ",
        "Speicherort: ",
        "Neue Version ",
        "Exportiert: ",
        "Obergrenze ",
        "Erkannt: ",
        "Schwelle ",
        "Hochpass ",
        "Fehler: ",
        "Aktiv: ",
        "Fehler ",
        "Gerät: ",
        "Ziel ",
    };

    const auto& prefixes = tvx::getPrefixKeys();
    // The 33 of the fixed table, plus the 21 of the program's additional texts.
    ASSERT_EQ (prefixes.size(), std::size (expected) + 21);

    // Keys of equal length may come in any order; lengths must not grow.
    std::set<juce::String> listed;

    for (auto* key : expected)
        listed.insert (u8 (key));
    listed.insert (u8 ("MP3-Datei kann nicht geschrieben werden: "));
    listed.insert (u8 ("Diese Datei gibt es schon – bitte einen anderen Namen wählen: "));
    listed.insert (u8 ("Systemstandard: "));
    listed.insert (u8 ("Kopie aus der Cloud konnte nicht gespeichert werden: "));
    listed.insert (u8 ("Preset aus der Cloud konnte nicht gespeichert werden: "));
    listed.insert (u8 ("Die Einstellungen konnten nicht gelesen werden. Tessavox Pro startet mit den Standardwerten, die alte Datei bleibt erhalten: "));
    listed.insert (u8 ("Die Einstellungen können nicht gespeichert werden, Änderungen gehen beim Beenden verloren. Bitte prüfen: "));
    listed.insert (u8 ("Nicht übernommen (unbekannt, zu groß oder zu viele): "));
    listed.insert (u8 ("Teilweise abgeglichen: "));
    listed.insert (u8 ("Die Einstellungsdatei ist voll. Nicht gespeichert: "));
    listed.insert (u8 ("Mikrofonprofil "));
    for (const char* refusal : { "an der Stelle seines Sockets liegt etwas anderes. Bitte entfernen: ", "sein Socket lässt sich nicht anlegen: ",
                                 "sein Socket lässt sich nicht belegen: ", "ein verwaister Socket lässt sich nicht entfernen: ",
                                 "sein Socket wird laufend neu belegt: ", "die laufende Kopie ist nicht erreichbar: " })
        listed.insert (u8 ("Tessavox Pro startet nicht, ") + u8 (refusal));
    for (const char* device : { "Keine Verbindung zum PulseAudio-Server: ", "PulseAudio-Stream kann nicht angelegt werden: ",
                                "Gerät konnte nicht geöffnet werden: ", "Gerät konnte nicht gestartet werden: " })
        listed.insert (u8 (device));

    for (size_t i = 0; i < prefixes.size(); ++i)
    {
        EXPECT_EQ (listed.count (prefixes[i]), 1u) << prefixes[i];

        if (i > 0)
            EXPECT_GE (prefixes[i - 1].length(), prefixes[i].length());
    }
}
} // namespace

namespace
{
/** `piece` repeated up to about `bytes`. */
juce::String repeatedTo (const char* piece, int bytes)
{
    const auto one = u8 (piece);
    return juce::String::repeatedString (one, bytes / (int) one.getNumBytesAsUTF8());
}

// A text of n bytes cost n * n / 2 (each character appended copied all before it): a server's
// message of 3 MB held the window for good. The work now grows with the text: what translating
// allocates (and so copies) stays within a fixed number of bytes per byte of text, at 3.5 MB as
// at a quarter of it.
TEST_F (Translation, ALongTextCostsWorkInProportionToItsLength)
{
    tvx::setUiLanguage ("en");
    struct Shape
    {
        const char* name;
        std::function<juce::String (int)> make;
    };
    const Shape shapes[] = {
        { "one line", [] (int bytes)
          { return "Fehler: " + repeatedTo ("a", bytes) + "."; } },
        { "numbers", [] (int bytes)
          { return repeatedTo ("Pegel 4,5 dB \xe2\x88\x92"
                               "20 ",
                               bytes); } },
        { "lines", [] (int bytes)
          { return repeatedTo ("\xe2\x80\xa2  Fehler: Stumm, 3 von 12 fehlgeschlagen (500).\n", bytes); } },
        { "every step piled up", [] (int bytes)
          { return "Fehler: Fehler: Fehler: Fehler: Fehler:  " + repeatedTo ("Stumm \xc2\xb7 a, ", bytes) + " ."; } },
    };
    constexpr int fullBytes = 3500 * 1000;
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        std::size_t allocated[2] = {};
        for (const int part : { 0, 1 })
        {
            const auto text = shape.make (part == 0 ? fullBytes / 4 : fullBytes);
            tvx::clearTranslationCache();
            tvx::test::AllocationScope scope;
            const auto translated = tvx::translateUi (text);
            allocated[part] = scope.bytes();
            EXPECT_GT (translated.length(), text.length() / 2);
        }
        std::printf ("%s: %.1f and %.1f bytes allocated a byte of text\n", shape.name, allocated[0] / (fullBytes / 4.0), allocated[1] / (double) fullBytes);
        EXPECT_LE (allocated[1], (std::size_t) 64 * fullBytes);
        EXPECT_LE (allocated[1], allocated[0] * 5);
    }
}
} // namespace
