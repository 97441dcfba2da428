#pragma once

// A real AppState on the fake device type with JUCE's GUI up, light theme and German texts:
// the base of the page and window tests. A test starts the state itself (start()), so it can
// change the fake world first.

#include "tests/app/AppStateFixture.h"
#include "tests/ui/widgets/GuiFixture.h"

namespace tvx::ui::test
{

class GuiStateFixture : public tvx::test::AppStateFixture
{
public:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        prepareGui();
    }

    void TearDown() override
    {
        setUiLanguage ("de"); // a test that switched to English leaves German behind
        AppStateFixture::TearDown();
    }
};

} // namespace tvx::ui::test
