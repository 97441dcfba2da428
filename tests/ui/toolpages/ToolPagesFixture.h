#pragma once

// A real AppState on the fake device type with JUCE's GUI up, light theme, German texts.

#include "tests/ui/GuiStateFixture.h"

#include "engine/core/ParamKeys.h"

#include <functional>

namespace tvx::ui::test
{

class ToolPagesTest : public GuiStateFixture
{
public:
    /** The stored value of one parameter key. */
    double valueOf (const std::string& key) { return paramsToMap (state->getParams()).at (key); }

    /** Runs the message loop until `done` or `ms` have passed. */
    static bool pumpUntil (const std::function<bool()>& done, int ms) { return tvx::test::pumpUntil (done, ms); }

    static void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
};

} // namespace tvx::ui::test
