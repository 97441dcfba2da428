/*
 * Builds the account, sync and update objects, tears them down and offers the update state to the
 * user interface. The sync and update objects receive the account manager by reference, so it is
 * created first and destroyed last. Offline mode swaps the data folder for a temporary one before
 * any of them sees it.
 */
#include "app/program/OnlineServices.h"

namespace tvx
{

OnlineServices::OnlineServices (AppState& state, const juce::File& dataFolder, bool offline)
    : accountFolder (dataFolder)
{
    if (offline)
    {
        accountFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tvx-offline-account-", "", false);
        ownsAccountFolder = accountFolder.createDirectory().wasOk();
    }

    accountManager = std::make_unique<AccountManagerType> (state.getSettings(), accountFolder);
    cloudSync = std::make_unique<CloudSyncType> (*accountManager, state);
    updateManager = std::make_unique<UpdateManagerType> (*accountManager);
}

OnlineServices::~OnlineServices()
{
    updateManager.reset();
    cloudSync.reset();
    accountManager.reset();
    // True only when the offline folder was created here, so the user's data folder is not
    // deleted.
    if (ownsAccountFolder)
        accountFolder.deleteRecursively();
}

int OnlineServices::getUpdateState() const { return updateManager != nullptr ? updateManager->state : 0; }

ui::OnlineServiceLinks OnlineServices::makeLinks()
{
    ui::OnlineServiceLinks links;
    // The lambda captures `this`, so the links must not be used after this object is gone.
    links.updateState = [this]
    { return getUpdateState(); };
    // Once the account page exists:
    // links.makeAccountPage = [this] (AppState& s) { return std::make_unique<ui::AccountPage> (s, *accountManager, *cloudSync, *updateManager); };
    return links;
}

} // namespace tvx
