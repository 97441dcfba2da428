/*
 * Builds a settings page of four stacked cards (account, cloud backup, updates, feedback) and
 * keeps it in step with three managers it listens to. Nearly every notice ends in refreshAll(),
 * which derives visibility, enabled states and texts from the managers plus a few page flags
 * (browserSignInActive, codeFieldShown, cloudErrorShown, noticeUntilMs) and then asks for a new
 * layout. User actions go the other way: a click calls a manager, and the answer comes back in a
 * callback that writes a status line. Since answers can arrive after the page is gone, those
 * callbacks hold a SafePointer and check it first. Visibility has to be set before the layout
 * runs, because layoutContent() reads the visible flags to choose rows and heights.
 */
#include "ui/pages/AccountPage.h"

#include "app/Translation.h"
#include "base/UntrustedData.h"
#include "ui/widgets/Palette.h"

namespace tvx::ui
{

namespace
{
// Literals with umlauts, dashes or ellipses must go through here: juce::String's plain const char*
// constructor expects ASCII and would garble the UTF-8 bytes. Pure ASCII texts are passed
// directly.
juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

// Within this page the number is display text only, joined to the installed version line in
// buildLowerCards().
constexpr const char* programVersion = "1.1.4";

/** Card heights and the frame inside each card (title band, description band, margins). */
constexpr int cardMargin = 20;
constexpr int cardGap = 16;
// titleBand, descriptionBand and bottomMargin add up to 90 and enter only the computed height of
// the sign-in form in accountCardHeight(); the other cards use the fixed totals below.
constexpr int titleBand = 40;
constexpr int descriptionBand = 38;
constexpr int bottomMargin = 12;
constexpr int rowGap = 8;
constexpr int controlGap = 10;
// layoutContent() places the updates card with a literal 222, which already contains this 170. A
// new height here has to be carried over there too, or the cards overlap or drift apart.
constexpr int cloudCardHeight = 170;
constexpr int updatesCardHeight = 190;
constexpr int updatesCardWithNotesHeight = 330;
constexpr int feedbackCardHeight = 270;
constexpr int signedInCardHeight = 190;
constexpr int browserCardHeight = 170;

/** Fills a card's content box from the top in rows; a row and a control each take their
    nominal size or what is left, whichever is smaller, so nothing ever gets a negative size. */
class RowPlacer
{
public:
    // y and rest move by the same amount in opposite directions, so y + rest stays at the bottom
    // edge of the box throughout.
    explicit RowPlacer (juce::Rectangle<int> contentBox)
        : box (contentBox), y (contentBox.getY()), rest (contentBox.getHeight()) {}

    // Closing the previous row first puts the gap between rows and never after the last one. In a
    // box 100 high, a 44 row leaves 56, the gap leaves 48 and a 32 row leaves 16. A third row of
    // 30 pays its gap of 8 and gets only the last 8. Once rest is 0, further rows have height 0.
    void row (int nominalHeight)
    {
        endRow();
        rowTop = y;
        rowHeight = juce::jmin (nominalHeight, rest);
        y += rowHeight;
        rest -= rowHeight;
        x = box.getX();
        widthLeft = box.getWidth();
        open = true;
    }

    // Needs a preceding row(), because before that both the height and the free width are 0.
    // Controls go left to right and the late ones lose out: in a row 300 wide, a 120 control and
    // its gap leave 170, so a 220 control shrinks to 170 and the next one gets width 0.
    void place (juce::Component& control, int nominalWidth, int gapAfter = controlGap)
    {
        const int w = juce::jlimit (0, widthLeft, nominalWidth);
        control.setBounds (x, rowTop, w, rowHeight);
        x += w;
        widthLeft -= w;
        // The gap is also capped by what is free, which keeps widthLeft from going below 0 and so
        // keeps the range given to jlimit valid.
        const int gap = juce::jmin (gapAfter, widthLeft);
        x += gap;
        widthLeft -= gap;
    }

    /** The width still free in the current row. */
    int left() const noexcept { return widthLeft; }

    int width() const noexcept { return box.getWidth(); }

private:
    void endRow()
    {
        // No row is open before the first call of row(), so the first row starts flush with the
        // top of the box.
        if (! open)
            return;
        const int gap = juce::jmin (rowGap, rest);
        y += gap;
        rest -= gap;
        open = false;
    }

    juce::Rectangle<int> box;
    int y, rest;
    int rowTop = 0, rowHeight = 0, x = 0, widthLeft = 0;
    bool open = false;
};

void makeLabel (juce::Label& label, const juce::String& text, float height, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeFont (height, false));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    // A scale of 1 forbids squeezing the glyphs horizontally to make a long text fit.
    label.setMinimumHorizontalScale (1.0f);
    // Flush with the editors and buttons of the card, not indented by JUCE's default border.
    label.setBorderSize (juce::BorderSize<int> (1, 0, 1, 0));
}

// Style an editor before giving it text: JUCE applies setFont and the text colour to text added
// afterwards, not to what is already there.
void makeEditor (juce::TextEditor& editor, const juce::String& placeholder, bool password)
{
    editor.setTextToShowWhenEmpty (translateUi (placeholder), Palette::textMuted);
    editor.setFont (makeFont (15.0f, false));
    editor.setColour (juce::TextEditor::backgroundColourId, Palette::control);
    editor.setColour (juce::TextEditor::outlineColourId, Palette::border);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    editor.setColour (juce::TextEditor::textColourId, Palette::text);
    editor.setIndents (10, 8);
    // The bullet character only changes what is drawn; getText() still returns the typed password.
    if (password)
        editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);
}

juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

juce::String textOf (const juce::Label& label) { return label.getText(); }
// refreshLowerCards() compares the label's current text with this line and the next to recognise
// an outdated message. Writing and comparing must therefore use the same function, and the text
// has to be short enough for setStatus() to leave it uncut.
juce::String signedOutCloudText() { return u8 ("Nach der Anmeldung verfügbar."); }
juce::String offCloudText() { return "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern."; }
} // namespace

//==============================================================================
AccountPage::AccountPage (tvx::AppState& state, tvx::account::AccountManager& accounts, tvx::account::CloudSync& cloud,
                          tvx::account::UpdateManager& updates)
    : Page (state), accountManager (accounts), cloudSync (cloud), updateManager (updates), accountSection ("Konto", u8 ("Melde dich an, um Tessavox Pro zu nutzen. Dein Passwort wird nie auf diesem PC gespeichert."), false), feedbackSection ("Feedback", u8 ("Idee, Fehler oder Lob? Schreib uns – wir lesen jede Nachricht."), false), cloudSection ("Cloud-Sicherung", u8 ("Sichert Einstellungen, Presets und Mikrofonprofile verschlüsselt und gleicht sie zwischen deinen PCs ab. "
                                                                                                                                                                                                                                                                                                                                                                                 "Aufnahmen und Mikrofonsignal werden nie hochgeladen."),
                                                                                                                                                                                                                                                                                                                                                          false)
    , updatesSection ("Updates", u8 ("Updates werden vor der Installation auf Echtheit (digitale Signatur) und Unversehrtheit geprüft."), false)
    , sendFeedbackButton ("Feedback senden")
    , rateButton ("Bewertung schreiben")
    , signInButton ("Anmelden")
    , browserSignInButton (u8 ("Im Browser anmelden (Google, Discord …)"))
    , createAccountButton ("Konto erstellen")
    , forgotPasswordButton ("Passwort vergessen")
    , signOutButton ("Abmelden")
    , openAccountButton (u8 ("Konto im Browser öffnen"))
    , resendButton (u8 ("Bestätigungs-E-Mail erneut senden"))
    , syncNowButton ("Jetzt abgleichen")
    , checkButton ("Nach Updates suchen")
    , downloadButton ("Update herunterladen")
    , installButton ("Installieren & neu starten")
    , cancelBrowserButton ("Abbrechen")
    , cloudToggle ("Cloud-Sicherung einschalten")
{
    // The question is held in a replaceable function, so confirmInstallUpdate() does not depend on
    // a real dialog. The default opens the window asynchronously: it returns at once and the
    // answer arrives later through onResult.
    showQuestion = [] (const juce::MessageBoxOptions& options, std::function<void (int)> onResult)
    { juce::AlertWindow::showAsync (options, [onResult] (int result)
                                    { if (onResult) onResult (result); }); };

    // The cards are children of content and the controls are children of their card, so the bounds
    // set in layoutContent() are relative to the card, not to the page.
    for (auto* section : { &accountSection, &cloudSection, &updatesSection, &feedbackSection })
        content.addAndMakeVisible (section);

    // The account card.
    makeEditor (emailEditor, "E-Mail-Adresse", false);
    makeEditor (passwordEditor, "Passwort", true);
    makeEditor (codeEditor, "6-stelliger Code (E-Mail oder Authenticator-App)", false);
    makeLabel (emailCaption, "E-Mail", 13.5f, Palette::textSecondary);
    makeLabel (passwordCaption, "Passwort", 13.5f, Palette::textSecondary);
    makeLabel (codeCaption, u8 ("Bestätigungscode (2FA)"), 13.5f, Palette::textSecondary);
    makeLabel (accountStatusLabel, {}, 14.0f, Palette::text);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &emailEditor, &passwordEditor, &codeEditor, &emailCaption, &passwordCaption, &codeCaption, &accountStatusLabel,
             &signInButton, &browserSignInButton, &createAccountButton, &forgotPasswordButton, &signOutButton,
             &openAccountButton, &resendButton, &cancelBrowserButton })
        accountSection.addAndMakeVisible (c);

    // Comes after makeEditor() so that the address takes on the editor's font and colour; false
    // suppresses the change message.
    emailEditor.setText (accountManager.getEmail(), false);

    // Return goes through the button, so keyboard and mouse share one path into submitLogin(). The
    // code field below does the same.
    passwordEditor.onReturnKey = [this]
    { signInButton.triggerClick(); };
    codeEditor.onReturnKey = [this]
    { signInButton.triggerClick(); };
    signInButton.onClick = [this]
    { submitLogin(); };
    browserSignInButton.onClick = [this]
    { startBrowserSignIn(); };
    cancelBrowserButton.onClick = [this]
    { cancelBrowserSignIn(); };
    createAccountButton.onClick = [this]
    { accountManager.openWebsite ("/registrieren"); };
    forgotPasswordButton.onClick = [this]
    { accountManager.openWebsite ("/passwort-vergessen"); };
    openAccountButton.onClick = [this]
    { accountManager.openWebsite ("/konto"); };
    signOutButton.onClick = [this]
    { signOut(); };
    resendButton.onClick = [this]
    { resendVerificationEmail(); };

    buildLowerCards();

    // Registration waits until every control is built and wired, because a notice runs
    // refreshAll(), which touches all the cards. The destructor removes the same three
    // registrations.
    accountManager.addListener (this);
    updateManager.addListener (this);
    cloudSync.addListener (this);

    // Up to here no control has its proper visibility or enabled state; this first pass sets them
    // from the managers' current state.
    refreshAll();
}

AccountPage::~AccountPage()
{
    accountManager.removeListener (this);
    updateManager.removeListener (this);
    cloudSync.removeListener (this);
}

// Runs once from the constructor, before the first refreshAll(). It creates the fixed parts only;
// texts and states that depend on a manager are filled in by refreshLowerCards().
void AccountPage::buildLowerCards()
{
    // Cloud backup.
    makeLabel (cloudStatusLabel, {}, 13.5f, Palette::textSecondary);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &cloudToggle, &syncNowButton, &cloudStatusLabel })
        cloudSection.addAndMakeVisible (c);
    cloudToggle.onClick = [this]
    { toggleCloudBackup(); };
    syncNowButton.onClick = [this]
    { syncNowClicked(); };

    // Updates.
    makeLabel (updateStateLabel, {}, 14.0f, Palette::text);
    makeLabel (installedVersionLabel, juce::String ("Installierte Version: ") + programVersion, 13.5f, Palette::textSecondary);
    releaseNotesEditor.setMultiLine (true, true);
    releaseNotesEditor.setReadOnly (true);
    releaseNotesEditor.setScrollbarsShown (true);
    makeEditor (releaseNotesEditor, {}, false);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, Palette::accent);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, Palette::control);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &updateStateLabel, &installedVersionLabel, &releaseNotesEditor, &progressBar, &checkButton, &downloadButton, &installButton })
        updatesSection.addAndMakeVisible (c);
    checkButton.onClick = [this]
    { updateManager.checkForUpdates (true); };
    downloadButton.onClick = [this]
    { updateManager.startDownload(); };
    installButton.onClick = [this]
    { confirmInstallUpdate(); };

    // Feedback.
    feedbackKindBox.addItem ("Idee / Verbesserung", 1);
    // The ids are positions in the list of feedbackKindFor() plus 1: id 2 becomes index 1, "bug".
    // A new entry needs a matching one there at the same place. Ids start at 1 because a
    // juce::ComboBox uses 0 for "nothing selected".
    feedbackKindBox.addItem ("Fehler melden", 2);
    feedbackKindBox.addItem ("Lob", 3);
    feedbackKindBox.addItem ("Sonstiges", 4);
    feedbackKindBox.setSelectedId (1, juce::dontSendNotification);

    feedbackRatingBox.addItem ("Bewertung: keine Angabe", 1);
    const auto black = juce::String::charToString ((juce::juce_wchar) 0x2605);
    const auto white = juce::String::charToString ((juce::juce_wchar) 0x2606);
    // The id is the rating plus 1, as id 1 is taken by "no rating". For n = 4 the entry shows four
    // filled stars and one empty star under id 5, which feedbackRatingFor() turns back into 4.
    for (int n = 5; n >= 1; --n)
        feedbackRatingBox.addItem (juce::String::repeatedString (black, n) + juce::String::repeatedString (white, 5 - n), n + 1);
    feedbackRatingBox.setSelectedId (1, juce::dontSendNotification);

    feedbackEditor.setMultiLine (true, true);
    feedbackEditor.setReturnKeyStartsNewLine (true);
    feedbackEditor.setScrollbarsShown (true);
    makeEditor (feedbackEditor, u8 ("Was können wir besser machen? Bei Fehlern: Was hast du gemacht, was ist passiert?"), false);
    // Limits the input to 4000 characters while it is entered, so submitFeedback() only has to
    // check the lower bound.
    feedbackEditor.setInputRestrictions (4000);

    rateButton.setTooltip (u8 ("Öffnet die Bewertungsseite im Browser. Bewertungen werden vor der Veröffentlichung geprüft."));
    makeLabel (feedbackStatusLabel, {}, 13.5f, Palette::textSecondary);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &feedbackKindBox, &feedbackRatingBox, &feedbackEditor, &sendFeedbackButton, &rateButton, &feedbackStatusLabel })
        feedbackSection.addAndMakeVisible (c);
    sendFeedbackButton.onClick = [this]
    { submitFeedback(); };
    rateButton.onClick = [this]
    { accountManager.openWebsite ("/bewerten"); };
}

//==============================================================================
bool AccountPage::isSignedIn() const { return accountManager.isSignedIn(); }

bool AccountPage::isEmailUnconfirmed() const
{
    // Only the account's own answer can say so. Until /me has answered (a start with a stored
    // session has no account object yet, and a sign-in answer may bring one without the key),
    // nothing is known: a confirmed user must not be asked to confirm the address again.
    const auto user = accountManager.getUser();
    // No account object or no key gives false, the key set to true gives false, and only an
    // explicit false gives true.
    return isJsonObject (user) && user.hasProperty ("email_verified") && ! (bool) user.getProperty ("email_verified", false);
}

// After construction all changing status lines of the page are written through here, which keeps
// the length limit in one place.
void AccountPage::setStatus (juce::Label& label, const juce::String& text, juce::Colour colour)
{
    // Every line here may carry a server's words (a message, an address, a sync's or an update's
    // status): bounded, whatever the source, to what a card's label can show.
    label.setText (shortenedText (text, maxStatusLength), juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
}

// An account notice refreshes the lower cards as well, because the cloud switch and its status
// line depend on the session.
void AccountPage::accountChanged() { refreshAll(); }

void AccountPage::updateStateChanged() { refreshAll(); }

void AccountPage::syncStateChanged()
{
    // The newest word on the backup replaces a refused switch's error.
    cloudErrorShown = false;
    refreshAll();
}

// Can be called at any time and repeatedly, since it works from current state rather than from
// what changed. The order matters: visibility first, including that of the lower cards, and the
// layout last.
void AccountPage::refreshAll()
{
    const bool signedIn = isSignedIn();
    const bool unconfirmed = isEmailUnconfirmed();

    // The form gives way both to a session and to a running browser sign-in, during which the
    // cancel button takes its place.
    const bool form = ! signedIn && ! browserSignInActive;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &emailCaption, &emailEditor, &passwordCaption, &passwordEditor,
                                                                        &signInButton, &browserSignInButton, &createAccountButton,
                                                                        &forgotPasswordButton })
        c->setVisible (form);
    // The code field needs both the form and codeFieldShown, which handleLoginResult() sets once
    // the server has asked for a second factor.
    codeEditor.setVisible (form && codeFieldShown);
    codeCaption.setVisible (codeEditor.isVisible());
    cancelBrowserButton.setVisible (browserSignInActive);
    signOutButton.setVisible (signedIn);
    openAccountButton.setVisible (signedIn);
    resendButton.setVisible (signedIn && unconfirmed);

    // A notice of showStatus stays for its 5 s, and while requests are still under way.
    bool noticeShown = false;
    // 0 means that no notice is running. A notice set at time t survives a refresh at t + 3000 and
    // is dropped by one at t + 5200. If requests are still pending then, the value stays set and
    // the next refresh decides again.
    if (noticeUntilMs != 0)
    {
        if (nowMs() <= noticeUntilMs || accountManager.getPendingRequests() > 0)
            noticeShown = true;
        else
            noticeUntilMs = 0;
    }

    // The account line is rewritten only for a signed-in user. Signed out, it is left alone, which
    // is why messages such as a failed sign-in or "Abgemeldet." outlast later refreshes. During a
    // browser sign-in the waiting text is kept even if the session is already there.
    if (signedIn && ! browserSignInActive && ! noticeShown)
    {
        auto text = "Angemeldet als " + shortenedText (accountManager.getEmail());
        if (unconfirmed)
            text << u8 ("\nBitte bestätige deine E-Mail-Adresse (Link in deinem Postfach).");
        setStatus (accountStatusLabel, text, unconfirmed ? Palette::warning : Palette::text);
    }

    // Must come before the layout below, as it decides whether the progress bar, the release notes
    // and the update buttons are visible and so take up room.
    refreshLowerCards (signedIn);
    Page::resized();
}

void AccountPage::refreshLowerCards (bool signedIn)
{
    // Cloud backup.
    const auto user = accountManager.getUser();
    cloudToggle.setEnabled (signedIn);
    // The switch follows the account's own cloud_sync value and reads as off while no account
    // object is there. Without dontSendNotification, setting it would count as a click and send a
    // new request to the server.
    cloudToggle.setToggleState (signedIn && user.isObject() && (bool) user.getProperty ("cloud_sync", false), juce::dontSendNotification);
    syncNowButton.setEnabled (cloudSync.isEnabled() && ! cloudSync.isRunning());
    // The order of the branches is a ranking: signed out beats a refused switch's error, which
    // beats "off", which beats the sync's own status text. If none applies and the label holds
    // some other text, such as the confirmation after switching on, it is left as it is.
    if (! signedIn)
    {
        // Signing out ends the error's hold on the line, so it does not reappear with the next
        // session.
        cloudErrorShown = false;
        setStatus (cloudStatusLabel, signedOutCloudText(), Palette::textSecondary);
    }
    else if (cloudErrorShown)
    {
        // The refused switch's error stays.
    }
    else if (! cloudSync.isEnabled())
    {
        setStatus (cloudStatusLabel, offCloudText(), Palette::textSecondary);
    }
    else if (cloudSync.getStatusText().isNotEmpty())
    {
        // The result of the previous sync is ignored while a new one runs, so the line is not red
        // or yellow during a retry. Of the two results, failed outranks incomplete.
        const bool failed = ! cloudSync.isRunning() && cloudSync.lastSyncFailed();
        const bool incomplete = ! cloudSync.isRunning() && cloudSync.lastSyncIncomplete();
        setStatus (cloudStatusLabel, cloudSync.getStatusText(), failed ? Palette::danger : incomplete ? Palette::warning
                                                                                                      : Palette::textSecondary);
    }
    else if (textOf (cloudStatusLabel) == signedOutCloudText() || textOf (cloudStatusLabel) == offCloudText())
    {
        // Switched on but not synced yet in this session: the line must not keep saying that
        // the backup is off or needs a sign-in.
        setStatus (cloudStatusLabel, "Cloud-Sicherung eingeschaltet.", Palette::textSecondary);
    }

    // Updates.
    using tvx::account::UpdateState;
    const auto s = updateManager.getState();
    // Tells two kinds of failure apart. With a manifest in hand the download can be tried again,
    // so its button stays; if the check itself failed and no version is known, there is nothing to
    // download and only the check button helps.
    const bool heldManifest = ! updateManager.getManifest().version.empty();
    downloadButton.setVisible (s == UpdateState::available || (s == UpdateState::failed && heldManifest));
    installButton.setVisible (s == UpdateState::ready);
    progressBar.setVisible (s == UpdateState::downloading);
    // Sets the value at each state change; tick() keeps it moving in between while the download
    // runs.
    downloadProgress = (double) updateManager.getProgress();
    const auto notes = updateManager.getReleaseNotes();
    releaseNotesEditor.setText (notes, false);
    // Notes may still be held in other states, for example after a failure, but are hidden then.
    // This flag also switches the updates card between 190 and 330 in layoutContent().
    releaseNotesEditor.setVisible (notes.isNotEmpty()
                                   && (s == UpdateState::available || s == UpdateState::downloading || s == UpdateState::ready));
    // A new check is held back while a check or a download is under way.
    checkButton.setEnabled (s != UpdateState::checking && s != UpdateState::downloading);

    auto line = updateManager.getStatusText();
    // With no status of its own the manager leaves the line empty; the fallback then says whether
    // automatic checks take place at all.
    if (line.isEmpty())
        line = updateManager.offersUpdates() ? u8 ("Automatische Prüfung alle 6 Stunden.")
                                             : juce::String ("Updates sind in dieser Entwicklungsversion deaktiviert.");
    juce::Colour colour = Palette::text;
    // Only an update waiting for the user gets a highlight, and a critical one gets the warning
    // colour. Checking and downloading keep the normal text colour.
    if (s == UpdateState::failed)
        colour = Palette::danger;
    else if (s == UpdateState::available || s == UpdateState::ready)
        colour = updateManager.isCritical() ? Palette::warning : Palette::accent2;
    setStatus (updateStateLabel, line, colour);
}

//==============================================================================
int AccountPage::accountCardHeight (bool signedIn) const
{
    // The session is tested before the browser sign-in, just as in layoutContent(), so height and
    // rows agree when both are true for a moment.
    if (signedIn)
        return signedInCardHeight;
    if (browserSignInActive)
        return browserCardHeight;

    // The sign-in form: every row at its nominal height with the gaps between rows.
    int rows = 18 + rowGap + 34 + rowGap + 18 + rowGap + 34 + rowGap;
    // The extra caption and field add 68, which is why a change of codeFieldShown must be followed
    // by a new layout.
    if (codeFieldShown)
        rows += 18 + rowGap + 34 + rowGap;
    rows += 34 + rowGap + 30 + rowGap + 44;
    // The rows come to 260, or 328 with the code field, so the card is 350 or 418 high with the 90
    // of the frame. The sum repeats the row heights used for the form in layoutContent(); changing
    // a row there means changing it here, or the last rows get squeezed.
    return titleBand + descriptionBand + rows + bottomMargin;
}

// Stacks the cards from the top, fills each one through its own RowPlacer and returns the total
// height needed. Signed in and without release notes, the cards start at 20, 226, 412 and 618, and
// the result is 618 + 270 + 26 = 914.
int AccountPage::layoutContent (int width)
{
    const bool signedIn = isSignedIn();
    // A page narrower than both margins (under 40) gives cards of width 0 instead of a negative
    // one.
    const int cardWidth = juce::jmax (0, width - 2 * cardMargin);
    const int a = accountCardHeight (signedIn);
    const int updatesHeight = releaseNotesEditor.isVisible() ? updatesCardWithNotesHeight : updatesCardHeight;

    accountSection.setBounds (cardMargin, cardMargin, cardWidth, a);
    // 36 is cardMargin + cardGap. The 222 used for the cards below is that 36 plus cloudCardHeight
    // and another cardGap (36 + 170 + 16), so these literals have to follow any change to the
    // constants.
    cloudSection.setBounds (cardMargin, a + 36, cardWidth, cloudCardHeight);
    updatesSection.setBounds (cardMargin, a + 222, cardWidth, updatesHeight);
    const int feedbackY = a + 222 + updatesHeight + cardGap;
    feedbackSection.setBounds (cardMargin, feedbackY, cardWidth, feedbackCardHeight);

    // Account card.
    {
        // The content box is read after all cards have received their bounds, so the rows are
        // fitted to the new size rather than the previous one.
        RowPlacer rows (accountSection.getContentBounds());
        const int fieldWidth = juce::jmin (rows.width(), 420);
        if (signedIn || browserSignInActive)
        {
            if (signedIn)
            {
                // The status row leaves room for two lines, as an unconfirmed address adds a
                // second one.
                rows.row (44);
                rows.place (accountStatusLabel, rows.width());
                rows.row (32);
                rows.place (signOutButton, 120);
                rows.place (openAccountButton, 220);
                // Placed even when hidden. Being last in the row it leaves no hole; a button added
                // after it would stand behind an empty space.
                rows.place (resendButton, 300);
            }
            else
            {
                rows.row (60);
                rows.place (accountStatusLabel, rows.width());
                rows.row (32);
                rows.place (cancelBrowserButton, 140);
            }
        }
        else
        {
            // The row heights of this branch are counted again in accountCardHeight() and must
            // match it one for one.
            rows.row (18);
            rows.place (emailCaption, fieldWidth);
            rows.row (34);
            rows.place (emailEditor, fieldWidth);
            rows.row (18);
            rows.place (passwordCaption, fieldWidth);
            rows.row (34);
            rows.place (passwordEditor, fieldWidth);
            if (codeFieldShown)
            {
                rows.row (18);
                rows.place (codeCaption, fieldWidth);
                rows.row (34);
                rows.place (codeEditor, fieldWidth);
            }
            rows.row (34);
            rows.place (signInButton, 140);
            rows.place (browserSignInButton, 320);
            rows.row (30);
            rows.place (createAccountButton, 160);
            rows.place (forgotPasswordButton, 180);
            rows.row (44);
            rows.place (accountStatusLabel, rows.width());
        }
    }

    // Cloud card.
    {
        RowPlacer rows (cloudSection.getContentBounds());
        rows.row (30);
        // A gap of 0 lets the next button follow directly, as the switch is given a fixed 320 in
        // any case.
        rows.place (cloudToggle, 320, 0);
        rows.place (syncNowButton, 180);
        rows.row (40);
        rows.place (cloudStatusLabel, rows.width());
    }

    // Updates card.
    {
        RowPlacer rows (updatesSection.getContentBounds());
        rows.row (18);
        rows.place (installedVersionLabel, rows.width());
        rows.row (22);
        rows.place (updateStateLabel, rows.width());
        // The bar gets a row only while visible; otherwise the buttons move up into its place.
        if (progressBar.isVisible())
        {
            rows.row (18);
            rows.place (progressBar, juce::jmin (rows.width(), 420));
        }
        rows.row (32);
        rows.place (checkButton, 190);
        // Hidden buttons are skipped rather than placed, so the visible ones close up next to the
        // check button.
        if (downloadButton.isVisible())
            rows.place (downloadButton, 200);
        if (installButton.isVisible())
            rows.place (installButton, 230);
        if (releaseNotesEditor.isVisible())
        {
            // 130 is the wish, not a promise: while the progress bar takes a row as well, the
            // notes may get less, since RowPlacer hands out only what is left in the card.
            rows.row (130);
            rows.place (releaseNotesEditor, rows.width());
        }
    }

    // Feedback card.
    {
        RowPlacer rows (feedbackSection.getContentBounds());
        rows.row (30);
        rows.place (feedbackKindBox, 240);
        rows.place (feedbackRatingBox, 220);
        rows.row (100);
        rows.place (feedbackEditor, rows.width());
        rows.row (32);
        rows.place (sendFeedbackButton, 180);
        rows.place (rateButton, 190, 12);
        // The status takes whatever the two buttons leave. In a row 820 wide that is 820 - 180 -
        // 10 - 190 - 12 = 428.
        rows.place (feedbackStatusLabel, rows.left());
    }

    return feedbackY + feedbackCardHeight + 26;
}

void AccountPage::tick()
{
    // A sync ends (or the 5-minute one starts) without a notice to the page.
    syncNowButton.setEnabled (cloudSync.isEnabled() && ! cloudSync.isRunning());

    // Only the number is polled here; buttons and texts wait for the state notices that run
    // refreshAll().
    if (updateManager.getState() == tvx::account::UpdateState::downloading)
        downloadProgress = (double) updateManager.getProgress();
}

//==============================================================================
void AccountPage::showStatus (const tvx::account::HttpResponse& response, const juce::String& successText)
{
    // A failure shows the server's message and a success shows successText. A success with an
    // empty successText shows nothing and starts no notice, yet the refresh below is still
    // scheduled.
    bool shown = false;
    if (! response.isSuccess())
    {
        setStatus (accountStatusLabel, response.errorMessage(), Palette::danger);
        shown = true;
    }
    else if (successText.isNotEmpty())
    {
        setStatus (accountStatusLabel, successText, Palette::success);
        shown = true;
    }

    if (shown)
        noticeUntilMs = nowMs() + 5000;

    // The delay is longer than the 5000 ms of the notice on purpose: an earlier refresh would find
    // it still valid and leave it standing, with nothing scheduled to remove it later.
    refreshAfterNotice.callAfter (5200, [this]
                                  { refreshAll(); });
}

void AccountPage::submitLogin()
{
    // The address is trimmed only for this check and passed on as typed. The password is not
    // trimmed at all, since spaces may belong to it.
    if (emailEditor.getText().trim().isEmpty() || passwordEditor.getText().isEmpty())
    {
        setStatus (accountStatusLabel, "Bitte E-Mail und Passwort eingeben.", Palette::warning);
        return;
    }

    setStatus (accountStatusLabel, u8 ("Anmeldung läuft …"), Palette::textSecondary);
    // The answer comes later, when the page may already have been deleted; a SafePointer turns
    // null then, where a captured this would dangle. The other requests below use the same
    // pattern.
    juce::Component::SafePointer<AccountPage> page (this);
    accountManager.login (emailEditor.getText(), passwordEditor.getText(), codeEditor.getText(),
                          [page] (const tvx::account::HttpResponse& response)
                          {
                              if (page != nullptr)
                                  page->handleLoginResult (response);
                          });
}

void AccountPage::handleLoginResult (const tvx::account::HttpResponse& response)
{
    // The account manager turns a 2xx answer without its tokens into an error, and no session
    // means no sign-in whatever the status said.
    if (response.isSuccess() && isSignedIn())
    {
        // The secrets leave the fields only after a success. After a failure they stay, so a user
        // asked for a code need not type the password again.
        passwordEditor.clear();
        codeEditor.clear();
        codeFieldShown = false;
        setStatus (accountStatusLabel, "Angemeldet.", Palette::success);
    }
    else
    {
        // A success status without a session carries no error text of its own, so a standard
        // failure answer stands in for it and the code below always has a message to show.
        const auto failure = response.isSuccess() ? tvx::account::AccountManager::invalidAnswerResponse() : response;
        const auto code = failure.errorCode();
        // Both a missing and a wrong code keep the field requested; codeFieldShown is reset only
        // by a successful sign-in through this form.
        if (code == "mfa_required" || code == "mfa_invalid")
            codeFieldShown = true;
        setStatus (accountStatusLabel, failure.errorMessage(), Palette::danger);
    }
    Page::resized();
}

void AccountPage::startBrowserSignIn()
{
    // Set before the manager is called, so that a refresh triggered along the way already sees the
    // browser sign-in as running and leaves the waiting text alone.
    browserSignInActive = true;
    browserUserCode.clear();
    setStatus (accountStatusLabel, u8 ("Browser wird geöffnet …"), Palette::textSecondary);

    juce::Component::SafePointer<AccountPage> page (this);
    // The first callback delivers the code to compare with the one in the browser, the second one
    // the end of the attempt.
    accountManager.startBrowserLogin (
        [page] (const juce::String& code)
        {
            if (page != nullptr)
                page->showBrowserCode (code);
        },
        [page] (const tvx::account::HttpResponse& response)
        {
            if (page != nullptr)
                page->handleBrowserSignInResult (response);
        });
    Page::resized();
}

void AccountPage::showBrowserCode (const juce::String& code)
{
    browserUserCode = code;
    // The code sits between two table texts, which the label's translation cannot find around
    // it: both halves are translated here (an English line passes the label's step unchanged).
    setStatus (accountStatusLabel,
               translateUi (u8 ("Bitte im Browser anmelden und bestätigen.  Code: ")) + shortenedText (code, maxCodeLength)
                   + translateUi (u8 ("  – prüfe, dass im Browser derselbe Code steht.")),
               Palette::accent2);
    Page::resized();
}

void AccountPage::handleBrowserSignInResult (const tvx::account::HttpResponse& response)
{
    // Cleared before refreshAll() runs, which would otherwise still treat the attempt as running
    // and hide the form.
    browserSignInActive = false;
    if (response.isSuccess() && response.json.getProperty ("status", {}).toString() == "ok" && isSignedIn())
        setStatus (accountStatusLabel, "Angemeldet.", Palette::success);
    else if (response.isSuccess())
        // Ended without a sign-in and without an error of its own (the polls ran out): say so
        // instead of leaving the waiting text.
        setStatus (accountStatusLabel, u8 (browserExpiredText), Palette::danger);
    else
        setStatus (accountStatusLabel, response.errorMessage(), Palette::danger);
    // After a success this usually replaces "Angemeldet." at once with the line naming the
    // account. After a failure nobody is signed in, so the error text stays.
    refreshAll();
}

void AccountPage::cancelBrowserSignIn()
{
    // The manager is told first and the text is set last, so "Abgebrochen." replaces whatever the
    // waiting attempt had written.
    accountManager.cancelBrowserLogin();
    browserSignInActive = false;
    setStatus (accountStatusLabel, "Abgebrochen.", Palette::textSecondary);
    Page::resized();
}

void AccountPage::signOut()
{
    accountManager.logout();
    // Written after logout(): from then on refreshAll() no longer touches this line, so the
    // message remains until the next action.
    setStatus (accountStatusLabel, "Abgemeldet.", Palette::textSecondary);
}

void AccountPage::resendVerificationEmail()
{
    juce::Component::SafePointer<AccountPage> page (this);
    accountManager.resendVerification (
        [page] (const tvx::account::HttpResponse& response)
        {
            // Goes through showStatus() and not setStatus(), because the user is signed in here
            // and the next refresh would overwrite a plain status with the account line.
            if (page != nullptr)
                page->showStatus (response, u8 (verificationSentText));
        });
}

//==============================================================================
void AccountPage::toggleCloudBackup()
{
    // The switch has already flipped when this runs, so its state is the user's wish and not yet
    // the account's setting. handleCloudSwitchResult() flips it back if the server refuses.
    const bool requested = cloudToggle.getToggleState();
    cloudErrorShown = false;
    juce::Component::SafePointer<AccountPage> page (this);
    accountManager.setCloudSyncEnabled (requested,
                                        [page, requested] (const tvx::account::HttpResponse& response)
                                        {
                                            if (page != nullptr)
                                                page->handleCloudSwitchResult (requested, response);
                                        });
}

void AccountPage::handleCloudSwitchResult (bool requested, const tvx::account::HttpResponse& response)
{
    if (! response.isSuccess())
    {
        // Back to the state before the click, without a notification that would send yet another
        // request.
        cloudToggle.setToggleState (! requested, juce::dontSendNotification);
        setStatus (cloudStatusLabel, response.errorMessage(), Palette::danger);
        // Protects the error from later refreshes until the next sync notice, a click on the
        // switch or the sync button, or a sign-out.
        cloudErrorShown = true;
        return;
    }

    setStatus (cloudStatusLabel,
               requested ? juce::String ("Cloud-Sicherung eingeschaltet.")
                         : u8 ("Cloud-Sicherung ausgeschaltet. Bereits gesicherte Daten kannst du in deinem Konto auf der Website löschen."),
               Palette::success);
    // Switching on starts a first sync right away, whose text then replaces the confirmation.
    // Switching off starts nothing.
    if (requested)
    {
        juce::Component::SafePointer<AccountPage> page (this);
        cloudSync.syncNow (
            [page] (const juce::String& text)
            {
                if (page != nullptr)
                    page->setStatus (page->cloudStatusLabel, text, Palette::textSecondary);
            });
    }
}

void AccountPage::syncNowClicked()
{
    // Lifts the hold of an earlier refused switch, so that refreshes can show this sync's
    // progress.
    cloudErrorShown = false;
    setStatus (cloudStatusLabel, u8 ("Abgleich läuft …"), Palette::textSecondary);
    juce::Component::SafePointer<AccountPage> page (this);
    cloudSync.syncNow (
        [page] (const juce::String& text)
        {
            if (page == nullptr)
                return;
            // The colour is read from the wording: contains() is case-sensitive and looks for
            // "fehl", as in "fehlgeschlagen". Whoever rewords the sync's messages has to keep that
            // fragment in failures and out of successes.
            page->setStatus (page->cloudStatusLabel, text, text.contains ("fehl") ? Palette::danger : Palette::success);
            page->syncNowButton.setEnabled (page->cloudSync.isEnabled() && ! page->cloudSync.isRunning());
        });
}

void AccountPage::confirmInstallUpdate()
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle ("Update installieren?")
                             .withMessage (u8 ("Tessavox Pro wird beendet (das virtuelle Mikrofon ist kurz stumm), aktualisiert und startet "
                                               "danach automatisch neu. Deine Einstellungen bleiben erhalten."))
                             .withButton ("Jetzt installieren")
                             .withButton (u8 ("Später"));

    juce::Component::SafePointer<AccountPage> page (this);
    // Without a question function nothing is asked and nothing is installed.
    if (showQuestion)
        showQuestion (options,
                      [page] (int result)
                      {
                          // 1 is the first button, "Jetzt installieren". Any other result, such as
                          // the one for "Später", leaves the update as it is.
                          if (result != 1 || page == nullptr)
                              return;
                          const auto error = page->updateManager.installUpdate();
                          // An empty text means that no error was reported. The page is checked a
                          // second time because it may have gone away during the call.
                          if (error.isNotEmpty() && page != nullptr)
                              page->setStatus (page->updateStateLabel, error, Palette::danger);
                      });
}

//==============================================================================
juce::String AccountPage::feedbackKindFor (int selectedId)
{
    static const char* const kinds[] = { "idea", "bug", "praise", "other" };
    // Clamping keeps any id inside the list: 0 (nothing selected) gives index 0, "idea", 4 gives
    // "other", and a 9 would give "other" too.
    return kinds[juce::jlimit (0, 3, selectedId - 1)];
}

// Reverses the id scheme of the rating box: 6 gives 5, 1 gives 0 for no rating, and 0 (nothing
// selected) also ends at 0.
int AccountPage::feedbackRatingFor (int selectedId) { return juce::jmax (0, selectedId - 1); }

void AccountPage::submitFeedback()
{
    // The trimmed text is both measured and sent, so blanks and line breaks around it do not help
    // to reach the minimum of 5 characters.
    const auto message = feedbackEditor.getText().trim();
    if (message.length() < 5)
    {
        setStatus (feedbackStatusLabel, "Bitte schreib ein paar Worte.", Palette::warning);
        return;
    }

    if (! isSignedIn())
    {
        // The text is not passed to the website, but it stays in the editor, so the user can copy
        // it or sign in and send it from here.
        accountManager.openWebsite ("/feedback");
        setStatus (feedbackStatusLabel, u8 ("Ohne Anmeldung geht es über die Website – sie wurde im Browser geöffnet."),
                   Palette::textSecondary);
        return;
    }

    // Prevents sending the same message twice while the request runs. The callback enables the
    // button again whatever the outcome.
    sendFeedbackButton.setEnabled (false);
    setStatus (feedbackStatusLabel, u8 ("Wird gesendet …"), Palette::textSecondary);

    juce::Component::SafePointer<AccountPage> page (this);
    accountManager.sendFeedback (feedbackKindFor (feedbackKindBox.getSelectedId()), message,
                                 feedbackRatingFor (feedbackRatingBox.getSelectedId()),
                                 [page] (const tvx::account::HttpResponse& response)
                                 {
                                     if (page == nullptr)
                                         return;
                                     page->sendFeedbackButton.setEnabled (true);
                                     if (response.isSuccess())
                                     {
                                         // Text and rating are reset only after a success, so a
                                         // failed attempt can be repeated without retyping. The
                                         // chosen kind is kept either way.
                                         page->feedbackEditor.clear();
                                         page->feedbackRatingBox.setSelectedId (1, juce::dontSendNotification);
                                         page->setStatus (page->feedbackStatusLabel, u8 ("Danke für dein Feedback! Wir lesen jede Nachricht."),
                                                          Palette::success);
                                     }
                                     else
                                     {
                                         page->setStatus (page->feedbackStatusLabel, response.errorMessage(), Palette::danger);
                                     }
                                 });
}

} // namespace tvx::ui
