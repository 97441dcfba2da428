#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tvx::ui
{

/** A titled card holding a row-wrapped set of controls (94 px high each, rows 100 px apart),
    optionally a full-width component above them and a side component at their right. */
class Section : public juce::Component
{
public:
    struct Item
    {
        juce::Component* control = nullptr; ///< not owned
        int width = 0;
    };

    Section (const juce::String& title, const juce::String& description, bool hasEnableToggle);

    /** Appends a control of the given width and makes it a visible child. */
    void addItem (juce::Component* control, int width);

    /** The card height for a card width; the page layout uses the same numbers. */
    int getHeightForWidth (int width) const;

    /** What the description needs at a card width beyond its usual two lines (0 when they
        hold it): the card's header grows by that much. */
    int getExtraDescriptionHeight (int width) const;

    /** Where a page may place its own children inside the card. */
    juce::Rectangle<int> getContentBounds() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ToggleButton enableToggle; ///< "Aktiv"; a child only with hasEnableToggle
    juce::String title;
    juce::String description;
    bool hasEnableToggle = false;
    std::vector<Item> items;
    juce::Component* fullWidthComponent = nullptr; ///< not owned
    juce::Component* sideComponent = nullptr; ///< not owned
    int fullWidthHeight = 0;
    int sideWidth = 0;
};

/** A labelled rotary slider. A mid value strictly inside the range sits at the top of the knob. */
class Knob : public juce::Component
{
public:
    Knob (const juce::String& labelText, double min, double max, double interval, const juce::String& suffix,
          double midValue, int decimals, bool frequencyText);

    /** The value a double-click returns to: 0 for a range across 0, else midValue when above 0,
        else min; clamped to the range. */
    static double doubleClickValue (double min, double max, double midValue);

    void resized() override;

    juce::Slider slider;
    juce::Label label;
};

/** A caption above any control (mostly combo boxes); never owns the control. */
class LabeledControl : public juce::Component
{
public:
    LabeledControl (const juce::String& captionText, juce::Component* control);
    void resized() override;

    juce::Label caption;
    juce::Component* control = nullptr;
};

/** A vertical level meter (kind 0: -60..0 dB, peak hold, clip latch) or gain-reduction meter
    (kind 1: 0 at the top to -24 dB at the bottom). */
class LevelMeter : public juce::Component
{
public:
    static constexpr int levelKind = 0;
    static constexpr int reductionKind = 1;

    LevelMeter (const juce::String& label, int kind);

    /** Newest RMS and peak in dB, from the page's tick. Repaints only when what the meter
        draws moved (see Shown). */
    void setLevels (float newRmsDb, float peakDb);
    /** Newest gain reduction in dB (0 or negative), from the page's tick; repaints like
        setLevels. */
    void setReduction (float newReductionDb);

    float levelToY (float db, juce::Rectangle<float> bar) const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::String label;
    int kind = levelKind;
    float rmsDb = -90.0f;
    float peakHoldDb = -90.0f;
    float reductionDb = 0.0f;
    double peakHoldTimeMs = 0.0;
    bool clipped = false;

    /** Test hook: the clock behind the peak hold (JUCE's high-resolution counter by default). */
    std::function<double()> nowMs;

    /** What the meter draws, in half-pixel steps of its height (bar top, peak line, reduction
        bar), the reduction's 0.1 dB text and the clip latch. A meter at rest asks for no
        repaint: at 24 ticks a second, repainting unchanged meters cost more than everything
        else the shown Dashboard does. */
    struct Shown
    {
        int level = 0, peak = 0, reduction = 0, reductionText = 0;
        bool clipped = false;
        bool operator== (const Shown& o) const noexcept
        {
            return level == o.level && peak == o.peak && reduction == o.reduction && reductionText == o.reductionText && clipped == o.clipped;
        }
    };
    Shown getShown() const noexcept;
    /** Repaints asked for by setLevels and setReduction (for tests). */
    int repaintRequests = 0;

private:
    void repaintIfMoved();
    Shown lastShown;
    bool shownOnce = false;
};

/** A tile with a status dot, a title and a value; repaints only when text or colour change. */
class StatusTile : public juce::Component
{
public:
    explicit StatusTile (const juce::String& title);

    /** Returns true when something changed (and a repaint was asked for). */
    bool setStatus (const juce::String& text, juce::Colour newColour);

    void paint (juce::Graphics&) override;

    juce::String title;
    juce::String value;
    juce::Colour colour;
};

/** A label whose lines that start with "•" wrap with a hanging indent: a wrapped line starts
    under the text of its item, not under the bullet. Translated when drawn, never shrunk or
    cut; the owner makes it as high as getHeightForWidth says. */
class BulletLabel : public juce::Label
{
public:
    void paint (juce::Graphics&) override;
    /** The height that shows all of the text at `width` (the border included). */
    int getHeightForWidth (int width) const;

    /** Lays the text out in the area inside the border of a label `width` wide, as drawn;
        returns the bottom of the last line. */
    float layOut (juce::GlyphArrangement& glyphs, int width) const;
};

/** A drop-down list in which every pick acts: choosing the entry already shown notifies as a
    change does (juce::ComboBox stays silent then), so a pick can also retry what it stands for,
    such as opening a device that is chosen but not open. */
class PickList : public juce::ComboBox
{
public:
    void showPopup() override;

    /** What a pick from the popup does: selects the id and notifies, also when it was
        selected already. 0 (the popup dismissed) changes nothing. */
    void pick (int itemId);
};

} // namespace tvx::ui
