#pragma once

// One update manager (with its account manager) against the local test web service, which
// offers releases whose manifests the test signer signs at test time and serves installers
// under "/downloads/".

#include "account/UpdateManager.h"
#include "tests/account/AccountFixture.h"
#include "tests/support/UpdateFixtures.h"

#include <map>
#include <mutex>

namespace tvx::test
{
/** One release as the web service offers it. */
struct Offer
{
    std::string version = "1.2.0";
    std::string content = std::string (200000, 'i'); // the installer's bytes
    std::string channel = "stable";
    std::string kind = "release";
    std::string rollbackFrom;
    bool critical = false;
    std::string notes = "Besserer Klang.";
    std::string downloadPath; // empty: "/downloads/" + file name
    std::string downloadUrl; // set: used as it stands
    std::optional<std::string> signature; // set: replaces the valid signature

    std::string fileName() const { return "TessavoxPro-Setup-" + version + ".exe"; }
    std::string manifest() const { return manifestTextFor (version, fileName(), content, channel, rollbackFrom); }
};

struct StateRecorder : tvx::account::UpdateManager::Listener
{
    std::vector<float> progress;
    int notices = 0;
    tvx::account::UpdateManager* manager = nullptr;

    void updateStateChanged() override
    {
        ++notices;
        if (manager != nullptr && manager->getState() == tvx::account::UpdateState::downloading)
            progress.push_back (manager->getProgress());
    }
};

class UpdateFixture : public AccountFixture
{
public:
    // Table rows reach the service through a reference to the fixture.
    using AccountFixture::manager;
    using AccountFixture::service;

    UpdateFixture()
    {
        service.routePrefix ("GET", "/downloads/", [this] (const WebRequest& request)
                             {
                                 std::lock_guard<std::mutex> guard (downloadLock);
                                 const auto it = downloads.find (request.path);
                                 return it == downloads.end() ? WebReply::json (404, obj ({ { "message", "not found" } }))
                                                              : WebReply::text (200, it->second, "application/octet-stream"); });
    }

    ~UpdateFixture() override
    {
        if (updates != nullptr)
            updates->removeListener (&recorder);
        updates.reset();
        service.stop(); // its download route reads this fixture's members
    }

    tvx::account::UpdateManager& startUpdates (juce::String key = juce::String (TestSigner().publicKeyText()))
    {
        if (manager == nullptr)
            start();

        updates = std::make_unique<tvx::account::UpdateManager> (*manager, key);
        recorder.manager = updates.get();
        updates->addListener (&recorder);
        return *updates;
    }

    /** The check answers with this offer from now on, and its installer is served as given
        (or with `served` as the bytes, for a download that differs from the manifest). */
    void offer (const Offer& o, std::optional<std::string> served = std::nullopt)
    {
        const auto path = o.downloadPath.empty() ? "/downloads/" + o.fileName() : o.downloadPath;
        {
            std::lock_guard<std::mutex> guard (downloadLock);
            downloads[path] = served.value_or (o.content);
        }
        const auto text = o.manifest();
        const auto release = obj ({ { "manifest", juce::String (text) },
                                    { "signature", juce::String (o.signature.value_or (TestSigner().sign (text))) },
                                    { "kind", juce::String (o.kind) },
                                    { "notes", juce::String::fromUTF8 (o.notes.c_str()) },
                                    { "critical", o.critical },
                                    { "download_url", o.downloadUrl.empty() ? service.baseUrl() + juce::String (path) : juce::String (o.downloadUrl) } });
        const auto body = obj ({ { "update", true }, { "release", release } });
        service.route ("GET", "/api/v1/updates/check", [body] (const WebRequest&)
                       { return WebReply::json (200, body); });
    }

    void offerNothing()
    {
        service.route ("GET", "/api/v1/updates/check", [] (const WebRequest&)
                       { return WebReply::json (200, obj ({ { "update", false } })); });
    }

    /** A manual check, pumped until it has an answer. */
    tvx::account::UpdateState check (bool manual = true)
    {
        updates->checkForUpdates (manual);
        pumpUntil ([this]
                   { return updates->getState() != tvx::account::UpdateState::checking; });
        return updates->getState();
    }

    /** Starts the download and pumps until it is over (ready or failed). */
    tvx::account::UpdateState downloadNow()
    {
        updates->startDownload();
        pumpUntil ([this]
                   { return updates->getState() != tvx::account::UpdateState::downloading; },
                   20000);
        return updates->getState();
    }

    juce::File updatesFolder() const { return tvx::account::updatesFolder(); }

    std::mutex downloadLock;
    std::map<std::string, std::string> downloads;
    std::unique_ptr<tvx::account::UpdateManager> updates;
    StateRecorder recorder;
};

} // namespace tvx::test
