// libFuzzer target for the backup reader: a backup file chosen for restore is untrusted. The
// input is read as a backup; every preset element gets the file name a restore would write it
// under, which must stay a plain name inside the presets folder. Never a crash, a hang or an
// unbounded allocation.

#include "app/state/BackupFile.h"
#include "app/state/ParamsJson.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tvx::BackupContent content;
    if (! tvx::readBackup (tvx::textFromUntrustedBytes (data, size), content))
        return 0;

    for (const auto& [key, value] : content.settings)
        if (key == "serverUrl")
            require (tvx::isKeyExcludedFromRestore (key));

    for (const auto& element : content.presets)
    {
        const auto name = tvx::backupPresetFileName (element);
        require (! name.containsAnyOf ("/\\"));
        require (name.endsWith (".tvxpreset"));
        tvx::toMultiLineJson (element);
    }
    return 0;
}
