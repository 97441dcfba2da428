#include "ui/RebuildHook.h"

namespace tvx
{
std::function<void()> rebuildUiAsync;
} // namespace tvx
