// The account tests replace the browser opener, so the desktop opener is never started. Until
// the platform helpers are linked in, this weak stand-in satisfies the linker; the real one
// wins as soon as it is there.

#include "app/platform/OpenExternal.h"

namespace tvx::platform
{
__attribute__ ((weak)) bool openExternally (const std::string&)
{
    return false;
}
} // namespace tvx::platform
