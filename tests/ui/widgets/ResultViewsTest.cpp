/*
 * Checks the layout arithmetic of ImprovementView and what ToneBalanceView paints. The painting
 * tests set a size, pass data, paint into an image and read pixels at places derived from
 * getPlotArea, which depends on the size.
 */
#include "GuiFixture.h"

#include "ui/widgets/ResultViews.h"

namespace tvx::ui
{
namespace
{
using test::GuiTest;

TEST (ImprovementView, ColumnsTable)
{
    const auto wide = ImprovementView::columnsFor (900);
    EXPECT_EQ (wide.labelWidth, 230);
    EXPECT_EQ (wide.barX, 252);
    // The bar takes what is left after its start and 150 px at the right: 900 - 252 - 150 = 498,
    // and for the narrow view 600 - 222 - 150 = 228.
    EXPECT_EQ (wide.barWidth, 498);
    const auto narrow = ImprovementView::columnsFor (600);
    EXPECT_EQ (narrow.labelWidth, 200);
    EXPECT_EQ (narrow.barX, 222);
    EXPECT_EQ (narrow.barWidth, 228);
}

TEST_F (GuiTest, ToneBalanceDrawsOnlyItsCardWithoutConsistentData)
{
    ToneBalanceView view;
    view.setSize (400, 200);
    const auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, 400, 200, true);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    };
    const auto centreIsCard = [&] (const juce::Image& image)
    { return image.getPixelAt (200, 100) == Palette::card; };

    EXPECT_TRUE (centreIsCard (render()));
    // The third list has one value for two frequencies, so the view must draw no curve.
    view.setData ({ 100.0f, 1000.0f }, { 0.0f, 0.0f }, { 0.0f }, { 0.0f, 0.0f }, 20000.0f); // lengths differ
    EXPECT_TRUE (centreIsCard (render()));

    view.setData ({ 100.0f, 1000.0f, 10000.0f }, { 30.0f, 30.0f, 30.0f }, { 0.0f, 0.0f, 0.0f }, { -40.0f, -40.0f, -40.0f },
                  20000.0f);
    EXPECT_FLOAT_EQ (view.getPlotArea().getWidth(), 342.0f);
    const auto image = render();
    // The "after" curve below -24 dB lies on the plot's lower edge.
    const auto plot = view.getPlotArea();
    EXPECT_EQ (image.getPixelAt (200, (int) plot.getBottom()), Palette::accent);
}

TEST_F (GuiTest, ToneBalanceShadesBeyondTheBandwidth)
{
    ToneBalanceView view;
    view.setSize (600, 300);
    // The last argument is the bandwidth in Hz; the area above 4480 is shaded.
    view.setData ({ 1000.0f, 2000.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, 4480.0f);
    juce::Image image (juce::Image::ARGB, 600, 300, true);
    {
        juce::Graphics g (image);
        view.paint (g);
    }
    const auto plot = view.getPlotArea();
    const int shadedX = (int) plot.getRight() - 5;
    const int clearX = (int) plot.getX() + 5;
    // Near the top edge, where the flat 0 dB curves do not cover the background.
    const int y = (int) plot.getY() + 10;
    EXPECT_NE (image.getPixelAt (shadedX, y), image.getPixelAt (clearX, y));
    EXPECT_EQ (image.getPixelAt (clearX, y), Palette::card);
}

} // namespace
} // namespace tvx::ui
