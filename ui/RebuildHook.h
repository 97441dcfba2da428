#pragma once

#include <functional>

namespace tvx
{

/** Posts the rebuild of the main window after a change of language, theme or accent. Empty
    until the program has started; callers test that it is set. Message thread only. */
extern std::function<void()> rebuildUiAsync;

} // namespace tvx
