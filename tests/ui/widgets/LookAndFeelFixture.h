#pragma once

#include "tests/ui/widgets/GuiFixture.h"

#include "ui/widgets/TessavoxLookAndFeel.h"

namespace tvx::ui::test
{

/** A GUI test with the program's look and feel as JUCE's default, reset after the test. */
class LookAndFeelGuiTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }
    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        GuiTest::TearDown();
    }
    TessavoxLookAndFeel lookAndFeel;
};

} // namespace tvx::ui::test
