#pragma once

#include "tests/support/ScopedEnv.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tvx::test
{
/** A fresh folder under the system's temporary folder, removed with everything in it. Short
    path, so a socket inside it fits into a socket address. */
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/tvx-test-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
            path = made;
    }
    ~TempFolder()
    {
        if (! path.empty())
        {
            std::error_code ignored; // sockets included, which JUCE's walk leaves
            std::filesystem::remove_all (path, ignored);
        }
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file() const { return juce::File (path); }
    std::string operator/ (const std::string& child) const { return path + "/" + child; }

    std::string path;
};
} // namespace tvx::test
