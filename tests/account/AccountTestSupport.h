#pragma once

// Shared by the account tests: a scratch folder per test, and running JUCE's message loop
// while a test waits for results that the account code posts back to it.

#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace tvx::test
{
} // namespace tvx::test
