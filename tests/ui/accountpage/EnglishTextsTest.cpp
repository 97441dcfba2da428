// Texts the page composes at run time come out in English as whole sentences.

#include "account/sync/SyncItems.h"
#include "tests/ui/accountpage/AccountPageFixture.h"

namespace tvx::ui::test
{
namespace
{
using EnglishTextsTest = AccountPageFixture;

// Each German line goes through translateUi() as one string and must equal its English counterpart
// exactly, so a single fragment left in German fails its row. Two rows take their German from
// AccountPage's own constants: rewording such a constant without its translation shows up here.
TEST_F (EnglishTextsTest, ComposedLinesTranslateWhole)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Angemeldet als lena@example.org\nBitte bestätige deine E-Mail-Adresse (Link in deinem Postfach).",
          "Signed in as lena@example.org\nPlease confirm your email address (link in your inbox)." },
        { "Neue Version 1.2.0 verfügbar", "New version 1.2.0 available" },
        { "Neue Version 1.10.3 verfügbar – wichtiges Sicherheitsupdate", "New version 1.10.3 available – important security update" },
        { "Korrekturversion 1.1.3 verfügbar", "Correction version 1.1.3 available" },
        { AccountPage::verificationSentText, "Confirmation email sent. Please check your inbox." },
        { AccountPage::browserExpiredText, "Sign-in expired. Please try again." },
        { "Melde dich an, um Tessavox Pro zu nutzen. Dein Passwort wird nie auf diesem PC gespeichert.",
          "Sign in to use Tessavox Pro. Your password is never stored on this PC." },
        // The transport texts a failed request can carry, and the backup's own failure.
        { "Keine Verbindung zum Server. Prüfe deine Internetverbindung. (unsichere Serveradresse)",
          "No connection to the server. Check your internet connection. (unsafe server address)" },
        { "Abgleich fehlgeschlagen: Kopie aus der Cloud konnte nicht gespeichert werden: Bass",
          "Sync failed: Could not save the copy from the cloud: Bass" },
        // The backup's counts, with what it left out, and a run that stopped short.
        { "Zuletzt abgeglichen: 05.01.2026 09:07  (2 hochgeladen, 1 geladen)", "Last synced: 05.01.2026 09:07  (2 uploaded, 1 downloaded)" },
        { "Zuletzt abgeglichen: 05.01.2026 09:07  (2 hochgeladen, 100 geladen, 4900 nicht übernommen)",
          "Last synced: 05.01.2026 09:07  (2 uploaded, 100 downloaded, 4900 not taken)" },
        { "Teilweise abgeglichen: 05.01.2026 09:07  (0 hochgeladen, 3 geladen, 1 Konflikte)",
          "Partly synced: 05.01.2026 09:07  (0 uploaded, 3 downloaded, 1 conflicts)" },
    };
    setUiLanguage ("en");
    // The table holds UTF-8 literals with umlauts and dashes, which juce::String's plain const
    // char* constructor does not decode, hence fromUTF8() on both sides. The German source is
    // streamed so that a failure names its row.
    for (const auto& [german, english] : cases)
        EXPECT_EQ (translateUi (juce::String::fromUTF8 (german)), juce::String::fromUTF8 (english)) << german;

    // The browser code between two table texts: the label shows the whole line in English.
    auto& p = makePage();
    // Called directly, so the label is filled without a browser sign-in having been started.
    p.showBrowserCode ("K7QF-2M9X");
    // The code sits between two translated pieces and must come through unchanged, with the two
    // spaces on either side of it.
    EXPECT_EQ (translateUi (textOf (p.accountStatusLabel)),
               "Please sign in and confirm in the browser.  Code: K7QF-2M9X  " + juce::String::fromUTF8 ("–")
                   + " check that the browser shows the same code.");
    // The language is set outside the page and would outlast it, so German is put back for tests
    // that compare German texts. The checks above are all EXPECTs, which carry on after a failure,
    // so this line is still reached.
    setUiLanguage ("de");
}

// Only the signed-out text and the switched-off text are ruled out. What the label does say is
// left open, because the backup may already be syncing by then.
TEST_F (EnglishTextsTest, SignedInWithBackupOnNeverSaysItNeedsASignIn)
{
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));
    auto& p = makePage();
    signInThroughForm();
    ASSERT_TRUE (cloud->isEnabled());
    EXPECT_NE (textOf (p.cloudStatusLabel), juce::String::fromUTF8 ("Nach der Anmeldung verfügbar."));
    EXPECT_NE (textOf (p.cloudStatusLabel), "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern.");
}

TEST_F (EnglishTextsTest, FailedSyncReadsInEnglish)
{
    // With cloud_sync on, signing in starts a sync of its own. It has to finish before the cases
    // begin, or it could use up a reply queued for one of them.
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));
    auto& p = makePage();
    signInThroughForm();
    pumpFor (1700); // the backup's own sync 1.5 s after the sign-in
    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));

    // A downloaded preset whose file cannot be written: a file stands where the Presets folder
    // must be (a folder in the preset file's place only makes the download take a free name).
    const auto blocked = tvx::account::presetFileFor (AppState::getPresetsFolder(), "Neu");
    // The stored preset gives the sync something to download, and the file in the folder's place
    // then makes writing it fail. The folder stays blocked afterwards, so this case comes last.
    const auto blockIt = [&]
    {
        // "Neu" must match the name given to presetFileFor() above, since the expected message
        // ends with that path.
        store.put ("lena@example.org", "preset", "Neu",
                   obj ({ { "format", "TessavoxPro-Preset" }, { "version", 1 }, { "name", "Neu" }, { "description", "" }, { "params", obj ({ { "output.gainDb", 2.0 } }) } }));
        const auto folder = AppState::getPresetsFolder();
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.replaceWithText ("kein Ordner"));
    };

    // The preparations are stored as functions and run one at a time in the loop. Queuing both
    // replies up front would leave the second waiting while the first case runs.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        juce::String english;
    } cases[] = {
        { "no connection", [&]
          { service.queue ("GET", "/api/v1/sync", WebReply::dropped()); },
          "Sync failed: No connection to the server. Check your internet connection. (Connection failed)" },
        { "server down", [&]
          { service.queue ("GET", "/api/v1/sync", WebReply::empty (503)); },
          "Sync failed: The server can't be reached right now. Please try again later." },
        { "preset not written", blockIt, "Sync failed: Could not save the preset from the cloud: " + blocked.getFullPathName() },
    };

    setUiLanguage ("en");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        p.refreshAll();
        ASSERT_TRUE (p.syncNowButton.isEnabled());
        click (p.syncNowButton);
        ASSERT_TRUE (waitFor ([this]
                              { return ! cloud->isRunning(); }));
        // The sync can stop running before its result has reached the label, so the message loop
        // gets a moment to deliver it.
        pumpFor (20);
        EXPECT_EQ (translateUi (textOf (p.cloudStatusLabel)), c.english) << textOf (p.cloudStatusLabel);
    }
    setUiLanguage ("de");
}

} // namespace
} // namespace tvx::ui::test
