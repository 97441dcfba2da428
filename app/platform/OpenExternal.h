#pragma once

#include <string>

namespace tvx::platform
{
/** Opens a folder, a file or a web address with the desktop's handler ("xdg-open"), started
    directly with an argument vector (no shell, so nothing in the text is ever run) and not
    waited for. False when it could not be started. */
bool openExternally (const std::string& pathOrUrl);
} // namespace tvx::platform
