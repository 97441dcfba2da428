#pragma once

// Shared by the account tests: a scratch folder per test, and running JUCE's message loop
// while a test waits for results that the account code posts back to it.

#include "tests/support/MessageLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace tvx::test
{
/** A fresh, empty folder that is deleted with the object. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (makeTempFolder ("tvx-account-test"))
    {
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

} // namespace tvx::test
