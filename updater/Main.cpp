/*
 * Hands runUpdate the command line without the program name and returns its ExitCode.
 */
#include "updater/Updater.h"
#include "verify/UpdatePublicKey.h"

int main (int argc, char** argv)
{
    tvx::updater::Settings settings;
    settings.publicKey = tvx::account::updatePublicKey;

    return tvx::updater::runUpdate ({ argv + (argc > 0 ? 1 : 0), argv + argc }, settings);
}
