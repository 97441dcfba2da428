#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "app/state/DelayedCall.h"
#include "base/UntrustedData.h"
#include "ui/widgets/Page.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx::ui
{

/** Page 11: the user's view of the online services. Four cards: "Konto" (sign-in by password
    or browser, the account, sign-out), "Cloud-Sicherung" (switch and sync), "Updates" (state of
    the update manager, check, download, install) and "Feedback". The page keeps no data of its
    own beyond a few flags; everything it shows is read from the three managers whenever one of
    them reports a change.

    Message thread only: construction, destruction, refreshAll, layout, tick, every handler and
    every result callback. Listener notices may arrive inside a call the page makes itself. */
class AccountPage : public Page,
                    public tvx::account::AccountManager::Listener,
                    public tvx::account::UpdateManager::Listener,
                    public tvx::account::CloudSync::Listener
{
public:
    /** The three managers outlive the page. */
    AccountPage (tvx::AppState& state, tvx::account::AccountManager& accounts, tvx::account::CloudSync& cloud,
                 tvx::account::UpdateManager& updates);
    ~AccountPage() override;

    void tick() override;
    int layoutContent (int width) override;
    void accountChanged() override;
    void updateStateChanged() override;
    /** A sync started or ended, an automatic one too: the cloud line shows it as after
        "Jetzt abgleichen". */
    void syncStateChanged() override;

    /** Sets every text, colour, state, enablement and visibility that depends on the managers,
        then lays the page out again. */
    void refreshAll();

    /** Shows an answer (its error in danger, or `successText` in success) in the account status
        line for at least 5 s, and refreshes again once it has run out. */
    void showStatus (const tvx::account::HttpResponse& response, const juce::String& successText);

    //==== Handlers (the controls call them; open for tests)
    void submitLogin();
    void handleLoginResult (const tvx::account::HttpResponse& response);
    void startBrowserSignIn();
    void showBrowserCode (const juce::String& code);
    void handleBrowserSignInResult (const tvx::account::HttpResponse& response);
    void cancelBrowserSignIn();
    void signOut();
    void resendVerificationEmail();
    void toggleCloudBackup();
    void handleCloudSwitchResult (bool requested, const tvx::account::HttpResponse& response);
    void syncNowClicked();
    void confirmInstallUpdate();
    void submitFeedback();

    /** The kind sent for a selected id of the kind box, and the rating for one of the rating box. */
    static juce::String feedbackKindFor (int selectedId);
    static int feedbackRatingFor (int selectedId);

    /** How the install question is asked: the options and a callback taking 1 ("Jetzt
        installieren") or 0 ("Später"). By default an asynchronous alert window. */
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showQuestion;

    /** Shown after a verification e-mail has been sent. */
    /** Most characters of a status line (our words around one server text of at most
        maxShownTextLength), and of a sign-in code from the server (real ones have eight). */
    static constexpr int maxStatusLength = 2 * maxShownTextLength;
    static constexpr int maxCodeLength = 32;
    static constexpr const char* verificationSentText = "Bestätigungs-E-Mail gesendet. Bitte schau in dein Postfach.";
    /** Shown when a browser sign-in ended without a sign-in and without an error of its own. */
    static constexpr const char* browserExpiredText = "Anmeldung abgelaufen. Bitte erneut versuchen.";

    bool isCodeFieldShown() const noexcept { return codeFieldShown; }
    bool isBrowserSignInActive() const noexcept { return browserSignInActive; }
    double getDownloadProgress() const noexcept { return downloadProgress; }

    //==============================================================================
    tvx::account::AccountManager& accountManager;
    tvx::account::CloudSync& cloudSync;
    tvx::account::UpdateManager& updateManager;

    Section accountSection;
    Section feedbackSection;
    Section cloudSection;
    Section updatesSection;

    juce::TextEditor emailEditor, passwordEditor, codeEditor;
    juce::TextEditor releaseNotesEditor, feedbackEditor;
    juce::ComboBox feedbackKindBox, feedbackRatingBox;
    juce::TextButton sendFeedbackButton, rateButton;
    juce::Label feedbackStatusLabel;
    juce::Label emailCaption, passwordCaption, codeCaption;
    juce::Label accountStatusLabel;
    juce::Label cloudStatusLabel, updateStateLabel, installedVersionLabel;
    juce::TextButton signInButton, browserSignInButton, createAccountButton, forgotPasswordButton;
    juce::TextButton signOutButton, openAccountButton, resendButton;
    juce::TextButton syncNowButton, checkButton, downloadButton, installButton;
    juce::TextButton cancelBrowserButton;
    juce::ToggleButton cloudToggle;

private:
    DelayedCall refreshAfterNotice; ///< drops the notice line once its 5 s are over
    double downloadProgress = 0.0;

public:
    juce::ProgressBar progressBar { downloadProgress };

private:
    bool isSignedIn() const;
    /** True only when the account object says the address is not confirmed. */
    bool isEmailUnconfirmed() const;
    void setStatus (juce::Label& label, const juce::String& text, juce::Colour colour);
    void buildLowerCards();
    void refreshLowerCards (bool signedIn);
    int accountCardHeight (bool signedIn) const;

    /** A refused switch of the backup: its error stays in the cloud line (the refresh that the
        account manager's notice brings would otherwise replace it at once) until the next
        action of the card or a sign-out. */
    bool cloudErrorShown = false;
    bool codeFieldShown = false;
    bool browserSignInActive = false;
    juce::int64 noticeUntilMs = 0;
    juce::String browserUserCode;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountPage)
};

} // namespace tvx::ui
