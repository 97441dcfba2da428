// The cloud backup, updates and feedback cards against the real managers.

#include "tests/ui/accountpage/AccountPageFixture.h"

#include "ui/widgets/TessavoxLookAndFeel.h"

#include <cstdlib>
#include <functional>

namespace tvx::ui::test
{
namespace
{
struct CloudCardTest : AccountPageFixture
{
    /** With TVX_ACCOUNT_PAGE_SNAPSHOTS set, the page made again (as the program does on a change
        of theme or language) in both themes and languages, `check`ed and rendered into that folder
        as "<stem>-<theme>-<language>.png". */
    void writeSnapshotsIfAsked (const juce::String& stem, const std::function<void (AccountPage&)>& check)
    {
        const char* folderVariable = std::getenv ("TVX_ACCOUNT_PAGE_SNAPSHOTS");
        if (folderVariable == nullptr)
            return;
        const juce::File folder (folderVariable);
        folder.createDirectory();
        TessavoxLookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        for (bool dark : { false, true })
            for (const char* language : { "de", "en" })
            {
                setTheme (dark, juce::Colours::transparentBlack);
                lookAndFeel.applyPaletteColours();
                setUiLanguage (language);
                page = std::make_unique<AccountPage> (*state, *accounts, *cloud, *updates);
                page->setSize (1083, 900);
                page->setSize (1083, page->content.getHeight());
                check (*page);
                writeSnapshot (page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f),
                               folder.getChildFile (stem + "-" + (dark ? "dark" : "light") + "-" + language + ".png"));
            }
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        setTheme (false, juce::Colours::transparentBlack);
        setUiLanguage ("de");
    }
};
using UpdatesCardTest = AccountPageFixture;
using FeedbackCardTest = AccountPageFixture;

juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

//==============================================================================
TEST_F (CloudCardTest, ThreeTextsSwitchSyncAndARefusedSwitchFlipsBack)
{
    auto& p = makePage();
    EXPECT_EQ (textOf (p.cloudStatusLabel), u8 ("Nach der Anmeldung verfügbar."));
    EXPECT_FALSE (p.cloudToggle.isEnabled());
    EXPECT_FALSE (p.syncNowButton.isEnabled());

    signInThroughForm();
    EXPECT_EQ (textOf (p.cloudStatusLabel), "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern.");
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::textSecondary);
    EXPECT_TRUE (p.cloudToggle.isEnabled());
    EXPECT_FALSE (p.cloudToggle.getToggleState());
    EXPECT_FALSE (p.syncNowButton.isEnabled());

    // A refused switch-on: the toggle goes back, the error is shown.
    service.queue ("PATCH", "/api/v1/me", WebReply::json (500, obj ({ { "message", "Wartungsarbeiten." } })));
    p.cloudToggle.setToggleState (true, juce::dontSendNotification);
    p.cloudToggle.onClick();
    ASSERT_TRUE (settle());
    EXPECT_FALSE (p.cloudToggle.getToggleState());
    EXPECT_EQ (textOf (p.cloudStatusLabel), "Wartungsarbeiten.");
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::danger);

    // Switched on: the sync starts at once; the line follows the backup's own status text.
    p.cloudToggle.setToggleState (true, juce::dontSendNotification);
    p.cloudToggle.onClick();
    ASSERT_TRUE (waitFor ([this]
                          { return cloud->isRunning() || cloud->getLastSyncMs() > 0; }));
    ASSERT_EQ (service.requestsTo ("PATCH", "/api/v1/me").back().json().getProperty ("cloud_sync", {}), juce::var (true));
    EXPECT_TRUE (p.cloudToggle.getToggleState());
    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));
    ASSERT_TRUE (settle());
    pumpFor (1700); // the backup's own sync 1.5 s after switching on
    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));
    p.tick();
    EXPECT_TRUE (cloud->isEnabled());
    EXPECT_FALSE (cloud->getStatusText().isEmpty());
    EXPECT_EQ (textOf (p.cloudStatusLabel), cloud->getStatusText());
    EXPECT_FALSE (textOf (p.cloudStatusLabel).contains ("fehl"));
    EXPECT_TRUE (p.syncNowButton.isEnabled());

    // "Jetzt abgleichen": disabled while the sync runs, the result in success.
    const int listsBefore = service.count ("GET", "/api/v1/sync");
    click (p.syncNowButton);
    EXPECT_EQ (textOf (p.cloudStatusLabel), u8 ("Abgleich läuft …"));
    p.refreshAll();
    EXPECT_FALSE (p.syncNowButton.isEnabled());
    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));
    pumpFor (20);
    EXPECT_EQ (service.count ("GET", "/api/v1/sync"), listsBefore + 1);
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::success);

    // A failing sync is shown in danger.
    service.queue ("GET", "/api/v1/sync", WebReply::json (500, obj ({ { "message", "Speicher voll." } })));
    click (p.syncNowButton);

    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));
    pumpFor (20);
    EXPECT_TRUE (textOf (p.cloudStatusLabel).contains ("fehl")) << textOf (p.cloudStatusLabel);
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::danger);

    // Switched off: the refresh shows the off text.
    p.cloudToggle.setToggleState (false, juce::dontSendNotification);
    p.cloudToggle.onClick();
    ASSERT_TRUE (settle());
    EXPECT_EQ (textOf (p.cloudStatusLabel), "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern.");
    EXPECT_FALSE (p.syncNowButton.isEnabled());
}

// The automatic syncs (1.5 s after switching on, every 5 minutes) have no callback of their own:
// one that failed left the line as it was, while "Jetzt abgleichen" showed the failure. Here the
// 5-minute sync meets a list that trickles in below curl's low-speed limit (10 bytes a second),
// so it fails after the 15 s time-out: the line says so in danger, as after a manual sync, and
// said "Abgleich läuft …" meanwhile. With TVX_ACCOUNT_PAGE_SNAPSHOTS set, the page is rendered
// then in both themes and languages.
TEST_F (CloudCardTest, AFailedAutomaticSyncIsShownAsAManualOneIsRegression)
{
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));
    auto& p = makePage();
    signInThroughForm();
    ASSERT_TRUE (cloud->isEnabled());
    ASSERT_TRUE (waitFor ([this]
                          { return cloud->getLastSyncMs() > 0 && ! cloud->isRunning(); }));
    pumpFor (20);
    EXPECT_FALSE (textOf (p.cloudStatusLabel).contains ("fehl")) << textOf (p.cloudStatusLabel);

    auto trickle = WebReply::json (200, obj ({ { "items", juce::Array<juce::var>() }, { "padding", juce::String::repeatedString ("x", 400) } }));
    trickle.chunkBytes = 1;
    trickle.chunkDelayMs = 100;
    service.queue ("GET", "/api/v1/sync", trickle);
    cloud->timerCallback(); // the 5-minute sync
    ASSERT_TRUE (cloud->isRunning());
    pumpFor (20);
    EXPECT_EQ (textOf (p.cloudStatusLabel), u8 ("Abgleich läuft …"));
    p.tick();
    EXPECT_FALSE (p.syncNowButton.isEnabled());

    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); },
                          40000));
    pumpFor (20);
    EXPECT_TRUE (cloud->getStatusText().startsWith ("Abgleich fehlgeschlagen: ")) << cloud->getStatusText();
    EXPECT_EQ (textOf (p.cloudStatusLabel), cloud->getStatusText());
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::danger);
    p.tick();
    EXPECT_TRUE (p.syncNowButton.isEnabled());

    // A later refresh (any account notice) keeps it so.
    p.refreshAll();
    EXPECT_EQ (textOf (p.cloudStatusLabel), cloud->getStatusText());
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::danger);

    writeSnapshotsIfAsked ("konto-sync-failed", [] (AccountPage& shown)
                           { EXPECT_EQ (colourOf (shown.cloudStatusLabel), Palette::danger); });
}

// A sync that left items out said "geladen" for them in the colour of a plain success: the line
// counts them as not taken, in the warning colour, in both languages.
TEST_F (CloudCardTest, ASyncThatLeftItemsOutSaysSoInTheWarningColour)
{
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));
    auto& p = makePage();
    signInThroughForm();
    ASSERT_TRUE (waitFor ([this]
                          { return cloud->getLastSyncMs() > 0 && ! cloud->isRunning(); }));
    store.put ("lena@example.org", "profile", "Evil Mic", juce::var ("not a profile"));
    cloud->timerCallback();
    ASSERT_TRUE (waitFor ([this]
                          { return ! cloud->isRunning(); }));
    pumpFor (20);
    EXPECT_TRUE (textOf (p.cloudStatusLabel).endsWith (u8 ("  (0 hochgeladen, 0 geladen, 1 nicht übernommen)"))) << textOf (p.cloudStatusLabel);
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::warning);

    writeSnapshotsIfAsked ("konto-sync-not-taken", [] (AccountPage&) {});
}

//==============================================================================
/** What the updates card shows, as one text. */
juce::String updatesView (AccountPage& p)
{
    juce::String s;
    s << (p.checkButton.isEnabled() ? "check" : "check(off)");
    if (p.downloadButton.isVisible())
        s << " download";
    if (p.installButton.isVisible())
        s << " install";
    if (p.progressBar.isVisible())
        s << " progress";
    if (p.releaseNotesEditor.isVisible())
        s << " notes";
    return s;
}

TEST_F (UpdatesCardTest, SevenStatesWithTheirButtonsColoursProgressAndNotes)
{
    auto& p = makePage();

    // 0 idle
    EXPECT_EQ (updatesView (p), "check");
    EXPECT_EQ (textOf (p.updateStateLabel), u8 ("Automatische Prüfung alle 6 Stunden."));
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::text);
    EXPECT_EQ (textOf (p.installedVersionLabel), "Installierte Version: 1.1.4");
    EXPECT_EQ (p.updatesSection.getHeight(), 190);

    // 1 checking: the answer is held back.
    offerNothing();
    service.queue ("GET", "/api/v1/updates/check", []
                   { auto r = WebReply::json (200, obj ({ { "update", false } })); r.delayMs = 400; return r; }());
    click (p.checkButton);
    ASSERT_EQ (updates->getState(), UpdateState::checking);
    EXPECT_EQ (updatesView (p), "check(off)");
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::text);

    // 6 up to date
    ASSERT_TRUE (waitFor ([this]
                          { return updates->getState() != UpdateState::checking; }));
    ASSERT_EQ (updates->getState(), UpdateState::upToDate);
    EXPECT_EQ (updatesView (p), "check");
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::text);
    EXPECT_EQ (textOf (p.updateStateLabel), updates->getStatusText());

    // 2 available, critical: warning; plain: accent2.
    Release release;
    release.critical = true;
    offer (release);
    ASSERT_EQ (check(), UpdateState::available);
    EXPECT_EQ (updatesView (p), "check download notes");
    EXPECT_EQ (p.releaseNotesEditor.getText(), "Besserer Klang.");
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::warning);
    EXPECT_EQ (p.updatesSection.getHeight(), 330);
    release.critical = false;
    offer (release);
    ASSERT_EQ (check(), UpdateState::available);
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::accent2);

    // 3 downloading: the bar follows the download at every tick.
    downloadChunkBytes = 16384;
    downloadChunkDelayMs = 15;
    click (p.downloadButton);
    ASSERT_EQ (updates->getState(), UpdateState::downloading);
    EXPECT_EQ (updatesView (p), "check(off) progress notes");
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::text);
    ASSERT_TRUE (waitFor ([this]
                          { return updates->getProgress() > 0.05f || updates->getState() != UpdateState::downloading; }));
    p.tick();
    EXPECT_DOUBLE_EQ (p.getDownloadProgress(), (double) updates->getProgress());

    // 4 ready
    ASSERT_EQ (waitWhileDownloading(), UpdateState::ready);
    EXPECT_EQ (updatesView (p), "check install notes");
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::accent2);

    // 5 failed without an accepted release: no download button.
    page.reset();
    updates.reset();
    cloud.reset();
    accounts.reset();
    auto& q = makePage();
    release.badSignature = true;
    offer (release);
    ASSERT_EQ (check(), UpdateState::failed);
    EXPECT_EQ (updatesView (q), "check");
    EXPECT_EQ (colourOf (q.updateStateLabel), Palette::danger);
}

TEST_F (UpdatesCardTest, DownloadAfterARejectedLaterOfferFetchesTheAcceptedRelease)
{
    auto& p = makePage();
    Release accepted;
    offer (accepted);
    ASSERT_EQ (check(), UpdateState::available);

    Release forged;
    forged.version = "1.3.0";
    forged.badSignature = true;
    offer (forged);
    ASSERT_EQ (check(), UpdateState::failed);
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::danger);
    ASSERT_TRUE (p.downloadButton.isVisible());

    click (p.downloadButton);
    ASSERT_EQ (waitWhileDownloading(), UpdateState::ready);
    EXPECT_EQ (service.count ("GET", "/downloads/" + accepted.fileName()), 1);
    EXPECT_EQ (service.count ("GET", "/downloads/" + forged.fileName()), 0);
    EXPECT_EQ (updates->getInstallerFile().getFileName(), juce::String (accepted.fileName()));
    EXPECT_TRUE (p.installButton.isVisible());
}

TEST_F (UpdatesCardTest, InstallAsksFirstAndLaterDoesNothing)
{
    auto& p = makePage();
    offer (Release());
    ASSERT_EQ (check(), UpdateState::available);
    click (p.downloadButton);
    ASSERT_EQ (waitWhileDownloading(), UpdateState::ready);

    click (p.installButton);
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (questions[0].getTitle(), "Update installieren?");
    EXPECT_EQ (questions[0].getIconType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (questions[0].getButtonText (0), "Jetzt installieren");
    EXPECT_EQ (questions[0].getButtonText (1), u8 ("Später"));
    EXPECT_TRUE (questions[0].getMessage().startsWith ("Tessavox Pro wird beendet"));

    answer (0);
    EXPECT_EQ (updates->getState(), UpdateState::ready);
    EXPECT_EQ (quitRequests, 0);

    // "Jetzt installieren": the manager tries to hand over; without the updater beside the
    // program it refuses, and its text is shown in danger.
    click (p.installButton);
    answer (1);
    EXPECT_EQ (quitRequests, 0);
    EXPECT_TRUE (textOf (p.updateStateLabel).contains ("TessavoxUpdater")) << textOf (p.updateStateLabel);
    EXPECT_EQ (colourOf (p.updateStateLabel), Palette::danger);
}

//==============================================================================
TEST_F (FeedbackCardTest, KindAndRatingMapping)
{
    const std::pair<int, const char*> kinds[] = { { 0, "idea" }, { 1, "idea" }, { 2, "bug" }, { 3, "praise" }, { 4, "other" }, { 9, "other" } };
    for (const auto& [id, kind] : kinds)
        EXPECT_EQ (AccountPage::feedbackKindFor (id), kind) << id;
    const std::pair<int, int> ratings[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 3 }, { 5, 4 }, { 6, 5 } };
    for (const auto& [id, rating] : ratings)
        EXPECT_EQ (AccountPage::feedbackRatingFor (id), rating) << id;

    auto& p = makePage();
    ASSERT_EQ (p.feedbackRatingBox.getNumItems(), 6);
    EXPECT_EQ (p.feedbackRatingBox.getItemText (0), "Bewertung: keine Angabe");
    EXPECT_EQ (p.feedbackRatingBox.getItemText (1), u8 ("★★★★★"));
    EXPECT_EQ (p.feedbackRatingBox.getItemText (5), u8 ("★☆☆☆☆"));
    EXPECT_EQ (p.feedbackRatingBox.getItemId (5), 2);
}

TEST_F (FeedbackCardTest, FiveCharacterRuleSignedOutWebsiteAndSending)
{
    auto& p = makePage();

    // Too short, blanks only: refused before anything else, signed in or not.
    for (const char* text : { "abcd", "  abcd  ", "        " })
    {
        p.feedbackEditor.setText (u8 (text));
        click (p.sendFeedbackButton);
        EXPECT_EQ (textOf (p.feedbackStatusLabel), "Bitte schreib ein paar Worte.") << text;
        EXPECT_EQ (colourOf (p.feedbackStatusLabel), Palette::warning);
    }
    EXPECT_TRUE (opened.isEmpty());

    // Signed out: the web site's feedback page, nothing sent, the text kept.
    p.feedbackEditor.setText (u8 ("ÄÖÜä!"));
    click (p.sendFeedbackButton);
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], service.baseUrl() + "/feedback");
    EXPECT_EQ (colourOf (p.feedbackStatusLabel), Palette::textSecondary);
    EXPECT_EQ (p.feedbackEditor.getText(), u8 ("ÄÖÜä!"));

    signInThroughForm();

    // An error keeps everything.
    p.feedbackKindBox.setSelectedId (2, juce::dontSendNotification);
    p.feedbackRatingBox.setSelectedId (5, juce::dontSendNotification);
    service.queue ("POST", "/api/v1/feedback", WebReply::json (500, obj ({ { "message", u8 ("Später bitte.") } })));
    click (p.sendFeedbackButton);
    EXPECT_FALSE (p.sendFeedbackButton.isEnabled());
    EXPECT_EQ (textOf (p.feedbackStatusLabel), u8 ("Wird gesendet …"));
    ASSERT_TRUE (settle());
    EXPECT_TRUE (p.sendFeedbackButton.isEnabled());
    EXPECT_EQ (textOf (p.feedbackStatusLabel), u8 ("Später bitte."));
    EXPECT_EQ (colourOf (p.feedbackStatusLabel), Palette::danger);
    EXPECT_EQ (p.feedbackEditor.getText(), u8 ("ÄÖÜä!"));
    EXPECT_EQ (p.feedbackRatingBox.getSelectedId(), 5);

    // Four umlauts and an exclamation mark are five characters: sent with kind and rating.
    click (p.sendFeedbackButton);
    ASSERT_TRUE (settle());
    const auto body = service.requestsTo ("POST", "/api/v1/feedback").back().json();
    EXPECT_EQ (body.getProperty ("kind", {}).toString(), "bug");
    EXPECT_EQ ((int) body.getProperty ("rating", -1), 4);
    EXPECT_EQ (body.getProperty ("message", {}).toString(), u8 ("ÄÖÜä!"));
    EXPECT_EQ (textOf (p.feedbackStatusLabel), u8 ("Danke für dein Feedback! Wir lesen jede Nachricht."));
    EXPECT_EQ (colourOf (p.feedbackStatusLabel), Palette::success);
    EXPECT_TRUE (p.feedbackEditor.isEmpty());
    EXPECT_EQ (p.feedbackRatingBox.getSelectedId(), 1);
    EXPECT_EQ (p.feedbackKindBox.getSelectedId(), 2);

    click (p.rateButton);
    EXPECT_EQ (opened[opened.size() - 1], service.baseUrl() + "/bewerten");
}

} // namespace
} // namespace tvx::ui::test
