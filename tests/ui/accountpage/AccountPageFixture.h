#pragma once

// The account page against the real account manager, cloud backup and update manager, which
// talk to the local test web service (account routes, sync store, signed update offers).
// HOME and the XDG folders point at a temporary folder; the browser opener only records.

#include "tests/support/AccountServiceFake.h"
#include "tests/support/SyncServiceFake.h"
#include "tests/support/SyncStore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWebService.h"
#include "tests/support/UpdateFixtures.h"
#include "tests/ui/GuiStateFixture.h"
#include "ui/pages/AccountPage.h"
#include "ui/widgets/Palette.h"

#include <map>
#include <mutex>

namespace tvx::ui::test
{
using tvx::account::UpdateState;
using tvx::test::obj;
using tvx::test::WebReply;
using tvx::test::WebRequest;

/** Runs the message loop until the condition holds (true) or the time is up (false). */
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = 10000)
{
    return tvx::test::pumpUntil (condition, timeoutMs);
}

using tvx::test::pumpFor;

/** A click as the user makes it, but at once: JUCE's triggerClick only posts one. */
inline void click (juce::Button& button)
{
    if (button.isEnabled() && button.isVisible() && button.onClick)
        button.onClick();
}

/** One release as the service offers it. */
struct Release
{
    std::string version = "1.2.0";
    std::string content = std::string (300000, 'i');
    bool critical = false;
    std::string notes = "Besserer Klang.";
    bool badSignature = false;

    std::string fileName() const { return "TessavoxPro-Setup-" + version + ".exe"; }
};

class AccountPageFixture : public GuiStateFixture
{
public:
    void SetUp() override
    {
        GuiStateFixture::SetUp();
        start (false);
        state->getSettings().setValue ("serverUrl", service.baseUrl());

        service.routePrefix ("GET", "/downloads/",
                             [this] (const WebRequest& request)
                             {
                                 std::lock_guard<std::mutex> guard (downloadLock);
                                 const auto it = downloads.find (request.path);
                                 if (it == downloads.end())
                                     return WebReply::json (404, obj ({ { "message", "not found" } }));
                                 auto reply = WebReply::text (200, it->second, "application/octet-stream");
                                 reply.chunkBytes = downloadChunkBytes;
                                 reply.chunkDelayMs = downloadChunkDelayMs;
                                 return reply;
                             });
    }

    void TearDown() override
    {
        page.reset();
        updates.reset();
        cloud.reset();
        accounts.reset();
        service.stop(); // the routes read this fixture's members
        GuiStateFixture::TearDown();
    }

    /** The three managers and the page, laid out at `pageWidth` (content width minus the
        scroll bar's 10 px). */
    AccountPage& makePage (int pageWidth = 1010)
    {
        // A page made again: the old objects go first, in the program's order (the cloud
        // backup and the updates talk to the account manager until they are gone).
        page.reset();
        updates.reset();
        cloud.reset();
        accounts.reset();
        accounts = std::make_unique<tvx::account::AccountManager> (state->getSettings(), scratch.folder);
        accounts->setUrlOpener ([this] (const juce::String& url)
                                {
                                    opened.add (url);
                                    return true; });
        accounts->setBrowserLoginTiming (20, 300);
        cloud = std::make_unique<tvx::account::CloudSync> (*accounts, *state);
        cloud->stopTimer();
        updates = std::make_unique<tvx::account::UpdateManager> (*accounts, juce::String (tvx::test::TestSigner().publicKeyText()));
        updates->stopTimer();
        updates->setProgramFiles ({ scratch.folder.getChildFile ("bin/TessavoxPro"), 999999 });
        updates->setQuitRequest ([this]
                                 { ++quitRequests; });

        page = std::make_unique<AccountPage> (*state, *accounts, *cloud, *updates);
        page->showQuestion = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> onResult)
        {
            questions.push_back (options);
            answer = std::move (onResult);
        };
        page->setSize (pageWidth, 900);
        return *page;
    }

    /** Runs the message loop until the account manager has no request running. */
    bool settle (int timeoutMs = 10000)
    {
        return waitFor ([this]
                        { return accounts->getPendingRequests() == 0; },
                        timeoutMs);
    }

    /** Signs in through the page's form with the fake account's password. */
    void signInThroughForm()
    {
        page->emailEditor.setText ("lena@example.org");
        page->passwordEditor.setText ("geheim 123");
        click (page->signInButton);
        waitFor ([this]
                 { return accounts->isSignedIn(); });
        settle();
        pumpFor (20);
    }

    /** The check answers with this release from now on, and its installer is served. */
    void offer (const Release& r)
    {
        const auto path = "/downloads/" + r.fileName();
        {
            std::lock_guard<std::mutex> guard (downloadLock);
            downloads[path] = r.content;
        }
        const auto text = tvx::test::manifestTextFor (r.version, r.fileName(), r.content, "stable", {});
        tvx::test::TestSigner signer;
        const auto release = obj ({ { "manifest", juce::String (text) },
                                    { "signature", juce::String (r.badSignature ? signer.sign (text + "x") : signer.sign (text)) },
                                    { "kind", "release" },
                                    { "notes", juce::String::fromUTF8 (r.notes.c_str()) },
                                    { "critical", r.critical },
                                    { "download_url", service.baseUrl() + juce::String (path) } });
        const auto body = obj ({ { "update", true }, { "release", release } });
        service.route ("GET", "/api/v1/updates/check", [body] (const WebRequest&)
                       { return WebReply::json (200, body); });
    }

    void offerNothing()
    {
        service.route ("GET", "/api/v1/updates/check",
                       [] (const WebRequest&)
                       { return WebReply::json (200, obj ({ { "update", false } })); });
    }

    /** A click on "Nach Updates suchen", pumped until the answer is in. */
    UpdateState check()
    {
        click (page->checkButton);
        waitFor ([this]
                 { return updates->getState() != UpdateState::checking; });
        return updates->getState();
    }

    UpdateState waitWhileDownloading()
    {
        waitFor ([this]
                 { return updates->getState() != UpdateState::downloading; },
                 20000);
        return updates->getState();
    }

    /** Writes a rendered page as a PNG, replacing what was there. */
    static void writeSnapshot (const juce::Image& image, const juce::File& file)
    {
        juce::FileOutputStream stream (file);
        stream.setPosition (0);
        stream.truncate();
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    /** Text and colour of a label. */
    static juce::String textOf (const juce::Label& label) { return label.getText(); }
    static juce::Colour colourOf (const juce::Label& label) { return label.findColour (juce::Label::textColourId); }

    tvx::test::TestWebService service;
    tvx::test::AccountServiceFake fake { service };
    tvx::test::SyncStore store;
    tvx::test::SyncServiceFake syncFake { service, fake, store };
    tvx::test::ScratchFolder scratch { "tvx-account-page" };

    std::mutex downloadLock;
    std::map<std::string, std::string> downloads;
    int downloadChunkBytes = 0;
    int downloadChunkDelayMs = 0;

    std::unique_ptr<tvx::account::AccountManager> accounts;
    std::unique_ptr<tvx::account::CloudSync> cloud;
    std::unique_ptr<tvx::account::UpdateManager> updates;
    std::unique_ptr<AccountPage> page;

    juce::StringArray opened;
    int quitRequests = 0;
    std::vector<juce::MessageBoxOptions> questions;
    std::function<void (int)> answer;
};

} // namespace tvx::ui::test
