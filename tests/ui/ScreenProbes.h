#pragma once

// Structure probes for what a user of a small screen meets: every visible control lies where
// scrolling reaches it, and no text of a label, button or card is cut to "…" or dropped. The
// text areas and line counts are the ones the look and feel and the widgets draw with.

#include "app/Translation.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Page.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <typeinfo>

namespace tvx::ui::test
{

/** True when drawFittedText with these arguments draws every character of `text` (white space
    aside): nothing left out, no "…" in place of the rest. */
inline bool drawsWhole (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification justification,
                        int maxLines, float minimumScale)
{
    const auto wanted = text.removeCharacters (" \t\r\n");
    if (wanted.isEmpty())
        return true;
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return false;
    juce::GlyphArrangement arrangement;
    arrangement.addFittedText (font, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(), (float) area.getHeight(),
                               justification, maxLines, minimumScale);
    juce::String drawn;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        drawn += juce::String::charToString (arrangement.getGlyph (i).getCharacter());
    return drawn.removeCharacters (" \t\r\n") == wanted;
}

/** drawText on one line (JUCE's drawText never wraps): whole when the string fits the width. */
inline bool fitsOneLine (const juce::String& text, const juce::Font& font, int width)
{
    return text.trim().isEmpty() || font.getStringWidthFloat (text) <= (float) width + 0.01f;
}

inline juce::String describe (juce::Component& component)
{
    juce::String name = typeid (component).name();
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        name += " \"" + button->getButtonText() + "\"";
    else if (auto* label = dynamic_cast<juce::Label*> (&component))
        name += " \"" + label->getText() + "\"";
    else if (auto* section = dynamic_cast<Section*> (&component))
        name += " \"" + section->title + "\"";
    return name + " " + component.getBounds().toString();
}

/** The texts of one component that are drawn cut, as lines of a report (empty: all whole). */
inline juce::StringArray textProblems (juce::Component& component)
{
    juce::StringArray problems;
    const auto report = [&] (const juce::String& text)
    { problems.add ("cut \"" + text + "\" in " + describe (component)); };

    if (auto* bullets = dynamic_cast<BulletLabel*> (&component))
    {
        if (bullets->getHeightForWidth (bullets->getWidth()) > bullets->getHeight())
            report (translateUi (bullets->getText()));
    }
    else if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        if (label->isEditableOnSingleClick() || label->isEditableOnDoubleClick() || label->isBeingEdited())
            return problems;
        const auto font = label->getLookAndFeel().getLabelFont (*label);
        const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        const auto text = breakBetweenItems (translateUi (label->getText()), font, (float) area.getWidth());
        const int lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
        if (! drawsWhole (text, font, area, label->getJustificationType(), lines, 1.0f))
            report (translateUi (label->getText()));
    }
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        const auto text = translateUi (toggle->getButtonText());
        if (! drawsWhole (text, makeFont (14.0f, false), { 44, 0, toggle->getWidth() - 44, toggle->getHeight() },
                          juce::Justification::centredLeft, 2, 0.7f))
            report (text);
    }
    else if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        const auto text = translateUi (button->getButtonText());
        const auto font = button->getLookAndFeel().getTextButtonFont (*button, button->getHeight());
        if (! drawsWhole (text, font, { 8, 2, button->getWidth() - 16, button->getHeight() - 4 }, juce::Justification::centred, 2, 0.7f))
            report (text);
    }
    else if (auto* section = dynamic_cast<Section*> (&component))
    {
        const auto title = translateUi (section->title);
        if (! fitsOneLine (title, makeFont (16.0f, true), section->getWidth() - 160))
            report (title);
        const auto description = translateUi (section->description);
        if (! drawsWhole (description, makeFont (13.0f, false), { 16, 36, section->getWidth() - 32, 34 + section->getExtraDescriptionHeight (section->getWidth()) },
                          juce::Justification::topLeft, juce::jmax (2, (int) ((float) (34 + section->getExtraDescriptionHeight (section->getWidth())) / makeFont (13.0f, false).getHeight())), 1.0f))
            report (description);
    }
    else if (auto* tile = dynamic_cast<StatusTile*> (&component))
    {
        const auto title = translateUi (tile->title);
        if (! fitsOneLine (title, makeFont (12.0f, false), tile->getWidth() - 36))
            report (title);
        const auto value = translateUi (tile->value);
        if (! drawsWhole (value, makeFont (14.5f, true), { 12, 28, tile->getWidth() - 20, tile->getHeight() - 32 }, juce::Justification::topLeft,
                          2, 0.8f))
            report (value);
    }
    else if (auto* meter = dynamic_cast<LevelMeter*> (&component))
    {
        const auto label = translateUi (meter->label);
        if (! fitsOneLine (label, makeFont (11.0f, false), meter->getWidth()))
            report (label);
    }
    return problems;
}

/** Walks the visible components below `parent`: each must lie inside its parent (else it is cut)
    and its texts must be whole. Built-in composites that scroll or clip on purpose (viewports,
    text editors, lists) are looked at, not walked into. */
inline void walkVisible (juce::Component& parent, const juce::String& path, juce::StringArray& problems)
{
    for (auto* child : parent.getChildren())
    {
        if (! child->isVisible() || dynamic_cast<juce::ScrollBar*> (child) != nullptr)
            continue;
        const auto where = path + " > " + describe (*child);
        if (child->getWidth() <= 0 || child->getHeight() <= 0)
        {
            problems.add ("empty: " + where);
            continue;
        }
        if (! parent.getLocalBounds().contains (child->getBounds()))
            problems.add ("outside its parent " + parent.getLocalBounds().toString() + ": " + where);
        for (const auto& problem : textProblems (*child))
            problems.add (problem + " (" + path + ")");
        if (dynamic_cast<juce::Viewport*> (child) == nullptr && dynamic_cast<juce::TextEditor*> (child) == nullptr
            && dynamic_cast<juce::ListBox*> (child) == nullptr && dynamic_cast<juce::ComboBox*> (child) == nullptr
            && dynamic_cast<juce::Slider*> (child) == nullptr)
            walkVisible (*child, where, problems);
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
            for (auto* inner : combo->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (inner); label != nullptr && label->isVisible())
                    for (const auto& problem : textProblems (*label))
                        problems.add (problem + " (" + where + ")");
    }
}

/** What a user cannot reach or read on a page as it is laid out now: controls outside the
    content, content larger than the view without the scroll bar that reaches it, cut texts. */
inline juce::StringArray pageProblems (Page& page)
{
    juce::StringArray problems;
    walkVisible (page.content, "content", problems);
    auto& viewport = page.viewport;
    if (page.content.getWidth() > viewport.getMaximumVisibleWidth() && ! viewport.getHorizontalScrollBar().isVisible())
        problems.add ("content " + juce::String (page.content.getWidth()) + " px wide in a view of "
                      + juce::String (viewport.getMaximumVisibleWidth()) + " px, no horizontal scroll bar");
    if (page.content.getHeight() > viewport.getMaximumVisibleHeight() && ! viewport.getVerticalScrollBar().isVisible())
        problems.add ("content " + juce::String (page.content.getHeight()) + " px high in a view of "
                      + juce::String (viewport.getMaximumVisibleHeight()) + " px, no vertical scroll bar");
    return problems;
}

} // namespace tvx::ui::test
