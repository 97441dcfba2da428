// Entry point of the updater's test build: the same program as TessavoxUpdater, checking
// manifests against the test signer's public key. Only this build reads the two time-outs from
// the environment, so a test can let the installer or the main program "hang" for a second
// instead of ten minutes.
#include "TestUpdateKey.h"
#include "updater/Updater.h"

#include <cstdlib>
#include <string>

namespace
{
int fromEnvironment (const char* name, int fallback)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != '\0' ? std::stoi (value) : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    tvx::updater::Settings settings;
    settings.publicKey = TVX_TEST_UPDATE_PUBLIC_KEY;
    settings.installerTimeoutMs = fromEnvironment ("TVX_TEST_INSTALLER_TIMEOUT_MS", settings.installerTimeoutMs);
    settings.appWaitMs = fromEnvironment ("TVX_TEST_APP_WAIT_MS", settings.appWaitMs);

    return tvx::updater::runUpdate ({ argv + (argc > 0 ? 1 : 0), argv + argc }, settings);
}
