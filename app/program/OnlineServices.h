#pragma once

#include "app/state/AppState.h"
#include "ui/MainComponent.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tvx
{

/** The account manager, the cloud sync and the update manager, created together and destroyed
    in the reverse order (the sync and the updater keep references to the account manager).

    Until the account client lands, small stand-ins hold their places with the same
    constructor arguments; swapping one in means changing its `using` line below and, for the
    update manager, the member that `getUpdateState` reads.

    Offline (the screenshot mode): the account manager gets an empty folder of its own instead
    of the user's data folder, so it finds no saved session and starts no request; the folder is
    removed again at the end. */
class OnlineServices
{
public:
    OnlineServices (AppState& state, const juce::File& dataFolder, bool offline);
    ~OnlineServices();

    OnlineServices (const OnlineServices&) = delete;
    OnlineServices& operator= (const OnlineServices&) = delete;

    /** The update manager's state (0 idle ... 6 up to date). */
    int getUpdateState() const;

    /** What the main component reads: the update state and, once it exists, the account page. */
    ui::OnlineServiceLinks makeLinks();

    /** The folder the account manager works in. */
    const juce::File& getAccountFolder() const noexcept { return accountFolder; }

    //==============================================================================
    // Stand-ins: the constructor arguments of the real classes, no work.
    struct AccountManagerStandIn
    {
        AccountManagerStandIn (juce::PropertiesFile&, const juce::File&) {}
    };
    struct CloudSyncStandIn
    {
        CloudSyncStandIn (AccountManagerStandIn&, AppState&) {}
    };
    struct UpdateManagerStandIn
    {
        explicit UpdateManagerStandIn (AccountManagerStandIn&) {}
        int state = 0; // idle
    };

    using AccountManagerType = AccountManagerStandIn;
    using CloudSyncType = CloudSyncStandIn;
    using UpdateManagerType = UpdateManagerStandIn;

private:
    juce::File accountFolder;
    bool ownsAccountFolder = false;

public:
    std::unique_ptr<AccountManagerType> accountManager;
    std::unique_ptr<CloudSyncType> cloudSync;
    std::unique_ptr<UpdateManagerType> updateManager;
};

} // namespace tvx
