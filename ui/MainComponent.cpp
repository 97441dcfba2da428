/*
 * Builds the main window's content: a header, a sidebar of navigation buttons and all pages, of
 * which one is visible at a time. Sidebar clicks, a page's own navigate callback and the update
 * button all end in selectPage, which may first raise the UI mode. A timer ticks the shown page
 * and, less often, refreshHeader, which turns an engine snapshot into the status line through
 * makeStatusLine and repaints only on a difference. Mute and UI mode live in the shared AppState,
 * and the widgets merely mirror them. Labels are kept as German text and translated when painted,
 * so buttons and pages must keep the same index order.
 */
#include "ui/MainComponent.h"

#include "app/Translation.h"
#include "engine/audio/AudioEngine.h"
#include "ui/DashboardPage.h"
#include "ui/DevicesPage.h"
#include "ui/SettingsPage.h"
#include "ui/SignalChainPage.h"
#include "ui/VirtualMicPage.h"
#include "ui/pages/CalibrationPage.h"
#include "ui/pages/DynamicsPage.h"
#include "ui/pages/EnhancePage.h"
#include "ui/pages/EqPage.h"
#include "ui/pages/PresetsPage.h"
#include "ui/pages/RecordingPage.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui
{

namespace
{
/** Page 11 of a main component built without the online services (its own tests): an empty
    page, since there is no account to show. The program always passes the real account page. */
class OfflineAccountPage : public Page
{
public:
    using Page::Page;
    int layoutContent (int) override { return 0; }
};

constexpr int headerEvery = 8; // header work every 8th tick, about every 328 ms

// The position in this table is the page index, so a new page needs its text at the same place as
// its PageIndex value. An entry too few would leave a null pointer at the end; one too many does
// not compile.
const char* const navigationTexts[pageCount] = {
    "Dashboard",
    "Mikrofon & Geräte",
    "Auto-Kalibrierung",
    "Equalizer",
    "Kompressor & Dynamik",
    "Rauschen & Klang",
    "Aufnahme & Vergleich",
    "Presets",
    "Virtuelles Mikrofon",
    "Signalweg",
    "Einstellungen",
    "Konto",
};

// Being no member, the count is shared by all main components, and it advances only on ticks taken
// while showing. The first header refresh of a program run therefore comes on the eighth such
// tick, not at once.
int headerTickCounter = 0; // one for the program
} // namespace

juce::String getPageNavigationText (int index)
{
    // The table holds UTF-8 bytes, so the umlauts need fromUTF8. An index outside 0..pageCount - 1
    // gives an empty string instead of reading past the table.
    return juce::isPositiveAndBelow (index, (int) pageCount) ? juce::String::fromUTF8 (navigationTexts[index]) : juce::String();
}

// The caller takes ownership of the page. An index without a case gives nullptr, which the main
// component's constructor does not expect: it sets a callback on each page unchecked, so every
// index below pageCount needs a case here.
std::unique_ptr<Page> createPage (int index, tvx::AppState& state, const OnlineServiceLinks& links)
{
    switch (index)
    {
        case dashboardPage:
            return std::make_unique<DashboardPage> (state);
        case devicesPage:
            return std::make_unique<DevicesPage> (state);
        case calibrationPage:
            return std::make_unique<CalibrationPage> (state);
        case eqPage:
            return std::make_unique<EqPage> (state);
        case dynamicsPage:
            return std::make_unique<DynamicsPage> (state);
        case enhancePage:
            return std::make_unique<EnhancePage> (state);
        case recordingPage:
            return std::make_unique<RecordingPage> (state);
        case presetsPage:
            return std::make_unique<PresetsPage> (state);
        case virtualMicPage:
            return std::make_unique<VirtualMicPage> (state);
        case signalChainPage:
            return std::make_unique<SignalChainPage> (state);
        case settingsPage:
            return std::make_unique<SettingsPage> (state);
        case accountPage:
            // Calling an empty std::function would throw, hence the test before the call. A
            // factory that is set must return a page, not null.
            return links.makeAccountPage ? links.makeAccountPage (state) : std::make_unique<OfflineAccountPage> (state);
        default:
            break;
    }
    return nullptr;
}

//==============================================================================
juce::Image createAppIcon()
{
    // The last argument clears the image, which leaves the corners outside the rounded tile
    // transparent.
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (Palette::accent, 0.0f, 0.0f, Palette::accent2, 64.0f, 64.0f, false));
    g.fillRoundedRectangle (2.56f, 2.56f, 58.88f, 58.88f, 14.08f);
    g.setColour (Palette::background);
    // Inset by 7.04 against 2.56 px, this leaves a gradient rim 4.48 px wide.
    g.fillRoundedRectangle (7.04f, 7.04f, 49.92f, 49.92f, 10.88f);

    static const float factors[9] = { 0.18f, 0.32f, 0.52f, 0.74f, 0.92f, 0.74f, 0.52f, 0.32f, 0.18f };
    for (int i = 0; i < 9; ++i)
    {
        // Half the bar's height, since the bar extends by h above and below the middle line at y
        // 32. The centre bar has 0.92 * 64 * 0.27 = 15.9, so it runs from about 16.1 to 47.9.
        const float h = factors[i] * 64.0f * 0.27f;
        g.setColour (Palette::accent.interpolatedWith (Palette::accent2, (float) i * 0.125f));
        // The bars sit symmetrically: the first starts at 11.04, and the ninth ends at 11.04 + 8 *
        // 4.864 + 3.008 = 52.96, which is 11.04 from the right edge. The corner radius is half the
        // width, giving round ends.
        g.fillRoundedRectangle (11.04f + 4.864f * (float) i, 32.0f - h, 3.008f, 2.0f * h, 1.504f);
    }
    return image;
}

StatusLine makeStatusLine (bool inputOpen, bool inputLost, const juce::String& inputName, bool muted,
                           const juce::String& presetName, bool cableRouting, bool cableOpen, float latencyMs)
{
    // The order of the cases decides: mute hides the device, preset and cable details, but only
    // while an input is open. Without one, the missing microphone is the message even if mute is
    // set.
    if (inputOpen && muted)
        return { "Mikrofon stumm geschaltet", Palette::warning };

    if (inputOpen)
    {
        // Translated before the cut: "USB-Mikrofon (Demo)" is a key, its first part alone is not.
        const auto microphone = translateUi (inputName).upToFirstOccurrenceOf ("(", false, false).trim();
        // Cuts the bracketed part of a device name, so "USB-Mikrofon (Demo)" shows as
        // "USB-Mikrofon"; a name without a bracket stays whole.
        juce::String text = microphone + juce::String::fromUTF8 ("  →  ") + presetName;
        // Both are needed for the green line: routing switched on and the cable device really
        // open. The delay is shown in whole milliseconds, 12.4 as "12 ms".
        if (cableRouting && cableOpen)
            return { text + juce::String::fromUTF8 ("  →  ") + translateUi ("virtuelles Mikrofon") + " ("
                         + juce::String (juce::roundToInt (latencyMs)) + " ms)",
                     Palette::success };
        return { text + juce::String::fromUTF8 ("  ·  ") + translateUi ("virtuelles Mikrofon nicht verbunden"),
                 Palette::warning };
    }

    // Reached only with no input open, so a lost flag next to an open input has no effect.
    if (inputLost)
        return { juce::String::fromUTF8 ("Mikrofon getrennt – warte auf Wiederverbindung"), Palette::danger };
    return { "Kein Mikrofon aktiv", Palette::danger };
}

//==============================================================================
MainComponent::NavButton::NavButton (const juce::String& text, int index)
    : juce::TextButton (text), pageIndex (index)
{
    // The toggle state marks the current page and is set by selectPage alone. If clicks toggled
    // it, clicking the current page would switch its own highlight off.
    setClickingTogglesState (false);
}

void MainComponent::NavButton::paintButton (juce::Graphics& g, bool mouseOver, bool)
{
    const auto area = juce::Rectangle<float> (8.0f, 2.0f, (float) juce::jmax (0, getWidth() - 16),
                                              (float) juce::jmax (0, getHeight() - 4));
    const bool toggled = getToggleState();
    if (toggled)
    {
        g.setColour (Palette::accent.withAlpha (0.18f));
        g.fillRoundedRectangle (area, 8.0f);
        g.setColour (Palette::accent);
        // The marker is centred on the button: at a height of 42 the area is 38 high, so the bar
        // is 22 high and runs from y 10 to 32.
        g.fillRoundedRectangle (8.0f, 10.0f, 3.0f, juce::jmax (0.0f, area.getHeight() - 16.0f), 1.5f);
    }
    else if (mouseOver)
    {
        g.setColour (Palette::control.withAlpha (0.6f));
        g.fillRoundedRectangle (area, 8.0f);
    }

    g.setColour (toggled ? Palette::text : Palette::textSecondary);
    g.setFont (makeFont (14.5f, toggled));
    g.drawText (translateUi (getButtonText()), juce::Rectangle<float> (24.0f, 2.0f, (float) juce::jmax (0, getWidth() - 32), area.getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
MainComponent::ModeSwitch::ModeSwitch (tvx::AppState& s)
    : state (&s) {}

// Divides x by a third of the width and clamps the result. At width 270, x 90 gives segment 1 and
// x 269 gives 2, while x -5 floors to -1 and is clamped to 0.
int MainComponent::ModeSwitch::segmentAt (int x, int width)
{
    // In floating point: a switch narrower than 3 px would make the integer segment width 0.
    if (width <= 0)
        return 0;
    const double segmentWidth = (double) width / 3.0;
    return juce::jlimit (0, 2, (int) std::floor ((double) x / segmentWidth));
}

void MainComponent::ModeSwitch::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component where the press began, so e.x can lie outside the
    // switch; the clamp in segmentAt then picks the nearest end segment.
    state->setUiMode (segmentAt (e.x, getWidth()));
    repaint();
}

void MainComponent::ModeSwitch::paint (juce::Graphics& g)
{
    g.setColour (Palette::control);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const float segment = (float) getWidth() / 3.0f;
    const int mode = state->getUiMode();
    static const char* const texts[3] = { "Einfach", "Erweitert", "Studio" };
    for (int i = 0; i < 3; ++i)
    {
        // Each third is inset by 3 px on all sides: at 270 x 32 the segments are 84 x 26. The
        // lower limit of 0 keeps a tiny switch from getting negative sizes.
        const auto area = juce::Rectangle<float> ((float) i * segment + 3.0f, 3.0f, juce::jmax (0.0f, segment - 6.0f),
                                                  juce::jmax (0.0f, (float) getHeight() - 6.0f));
        const bool selected = i == mode;
        if (selected)
        {
            g.setColour (Palette::accent);
            g.fillRoundedRectangle (area, 6.0f);
        }
        g.setColour (selected ? contrastingButtonText (Palette::accent, juce::Colours::white, Palette::text) : Palette::textSecondary);
        g.setFont (makeFont (13.0f, selected));
        g.drawText (translateUi (texts[i]), area, juce::Justification::centred, true);
    }
}

//==============================================================================
MainComponent::MainComponent (tvx::AppState& state, OnlineServiceLinks links)
    : appState (state), services (std::move (links)), updateButton (juce::String::fromUTF8 ("Update verfügbar")), modeSwitch (state), muteButton ("Stumm")
{
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 600);
    logo = createAppIcon();

    // release() passes ownership to the OwnedArray. Pages are added strictly in index order,
    // because selectPage uses one index for both pages and navButtons.
    for (int i = 0; i < pageCount; ++i)
        pages.add (createPage (i, appState, services).release());

    for (int i = 0; i < pageCount; ++i)
    {
        auto* button = navButtons.add (new NavButton (getPageNavigationText (i), i));
        button->onClick = [this, i]
        { selectPage (i); };
        addAndMakeVisible (button);

        auto* page = pages[i];
        // Added hidden; selectPage below makes the first page visible.
        addChildComponent (page);
        page->navigate = [this] (int index)
        { selectPage (index); };
    }

    addAndMakeVisible (modeSwitch);
    updateButton.setColour (juce::TextButton::buttonColourId, Palette::accent2);
    updateButton.onClick = [this]
    { selectPage (accountPage); };
    // Stays hidden until refreshHeader sees an update state that calls for it.
    addChildComponent (updateButton);

    // With click toggling on, JUCE flips the state before onClick runs, so the callback reads the
    // new value.
    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonOnColourId, Palette::danger);
    muteButton.setTooltip ("Mikrofon stummschalten (Strg+M)");
    muteButton.onClick = [this]
    { appState.setMuted (muteButton.getToggleState()); };
    addAndMakeVisible (muteButton);

    appState.addListener (this);
    setWantsKeyboardFocus (true);

    // Needs pages and buttons complete, as it walks both arrays. uiModeChanged then hides the
    // buttons that the stored mode does not offer.
    selectPage (0);
    uiModeChanged();

    setSize (1320, 860);
    // Started last, when everything the callback touches exists.
    startTimer (timerIntervalMs);
}

MainComponent::~MainComponent()
{
    // Listener and timer go first, so neither can call into a component whose pages are already
    // being deleted.
    appState.removeListener (this);
    stopTimer();
    tooltipWindow.reset();
    // Deleted here by hand, while every member still exists: muteButton and modeSwitch are
    // declared after pages and would otherwise be destroyed before them.
    for (int i = pages.size(); --i >= 0;)
        pages.remove (i);
    navButtons.clear();
}

// Mode 0 leaves out four pages, mode 1 only the signal chain, and any other value none. Page 0 is
// offered in every mode, which makes it the fallback in uiModeChanged.
bool MainComponent::isPageAvailable (int index)
{
    switch (appState.getUiMode())
    {
        case 0:
            return ! (index == eqPage || index == dynamicsPage || index == enhancePage || index == signalChainPage);
        case 1:
            return index != signalChainPage;
        default:
            return true;
    }
}

void MainComponent::selectPage (int index)
{
    index = juce::jlimit (0, (int) pageCount - 1, index);
    // Done before currentPage changes, so a uiModeChanged arriving during this call still judges
    // the page shown until now. Asking for the equalizer in mode 0, for example, moves to mode 1,
    // where its button exists.
    if (! isPageAvailable (index))
        appState.setUiMode (1);

    currentPage = index;
    for (int i = 0; i < pages.size(); ++i)
    {
        if (pages[i] != nullptr)
            pages[i]->setVisible (i == index);
        // Without a notification, since this only updates the highlight and must not act like a
        // click.
        navButtons[i]->setToggleState (i == index, juce::dontSendNotification);
    }
    if (auto* page = pages[index])
        page->paramsChanged();
    resized();
}

void MainComponent::uiModeChanged()
{
    for (auto* button : navButtons)
        button->setVisible (isPageAvailable (button->pageIndex));
    // This cannot loop through the mode switch: page 0 is available in every mode, so selectPage
    // does not call setUiMode here.
    if (! isPageAvailable (currentPage))
        selectPage (0);
    repaint();
    // Only visible buttons get a place in resized, so this closes the gaps of those just hidden.
    resized();
}

// Only asks for a repaint. The status text and the mute button take up changed parameters in
// refreshHeader, up to eight ticks later.
void MainComponent::paramsChanged() { repaintHeader(); }

void MainComponent::repaintHeader() { repaint (0, 0, getWidth(), juce::jmin (getHeight(), headerHeight)); }

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Ctrl+M in either letter case; Ctrl+Shift+M and a plain M stay with whoever else wants them.
    const auto mods = key.getModifiers();
    const bool isM = key.getKeyCode() == 'm' || key.getKeyCode() == 'M';
    if (isM && mods.isCtrlDown() && ! mods.isShiftDown() && ! mods.isAltDown())
    {
        // Flips the stored value, not the button, which follows at the next header refresh.
        // Returning true keeps the key from being passed on.
        appState.setMuted (! appState.getParams().input.mute);
        return true;
    }
    return false;
}

void MainComponent::timerCallback()
{
    // Hidden or minimised: no page tick, no analysis, no repaint. JUCE tells nothing on X11 when
    // a window manager minimises the window, so the question is asked again at the slow rate;
    // the first paint after the window is shown again brings the full rate back at once.
    if (! isShowing())
    {
        // The tooltip window runs a 123 ms timer of its own and watches the mouse, shown or not
        // (8 wake-ups a second of the timer and message threads while minimised).
        tooltipWindow.reset();
        // Restarting a timer begins its wait anew, so it is done only when the rate really
        // changes.
        if (getTimerInterval() != idleIntervalMs)
            startTimer (idleIntervalMs);
        return;
    }
    // Covers a component that shows again without paint having restored the rate first.
    if (getTimerInterval() != timerIntervalMs)
        startTimer (timerIntervalMs);
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 600);

    if (juce::isPositiveAndBelow (currentPage, pages.size()))
        if (auto* page = pages[currentPage]; page != nullptr && page->isShowing())
            page->tick();

    if (++headerTickCounter % headerEvery != 0)
        return;
    refreshHeader();
}

void MainComponent::refreshHeader()
{
    // An empty callable counts as idle, which keeps the button hidden.
    const int updateState = services.updateState ? services.updateState() : 0;
    // Only states that wait for the user show the button: an update available or one ready to
    // install. While it downloads, the button is hidden.
    const bool wantUpdateButton = updateState == 2 || updateState == 4;
    if (wantUpdateButton != updateButton.isVisible())
    {
        updateButton.setButtonText (updateState == 4 ? juce::String ("Update installieren") : juce::String::fromUTF8 ("Update verfügbar"));
        updateButton.setVisible (wantUpdateButton);
        // The status line's width depends on this button, so the whole strip is drawn again, not
        // just the button.
        repaintHeader();
    }

    auto& engine = appState.getEngine();
    const auto status = engine.getStatus();
    const auto line = makeStatusLine (status.inputOpen, status.inputLost, status.inputName, appState.getParams().input.mute,
                                      appState.getPresetName(), engine.cableRouting.load(), status.cableOpen, status.latencyMs);
    // Compared with what was last drawn, so an unchanged state costs no repaint.
    if (line.text != statusText || line.colour != statusTextColour)
    {
        statusText = line.text;
        statusTextColour = line.colour;
        repaintHeader();
    }

    // Mute can also change through Ctrl+M or elsewhere in the state. No notification is sent, or
    // the mirrored value would come back as a click and set mute again.
    muteButton.setToggleState (appState.getParams().input.mute, juce::dontSendNotification);
}

void MainComponent::paint (juce::Graphics& g)
{
    // The first test matters: a stopped timer reports interval 0, which also differs from the full
    // rate, and painting would start it.
    if (isTimerRunning() && getTimerInterval() != timerIntervalMs)
        startTimer (timerIntervalMs); // drawn: shown again

    const int width = getWidth();
    const int height = getHeight();

    g.fillAll (Palette::background);
    g.setColour (Palette::surface);
    g.fillRect (0, 0, sidebarWidth, height);
    g.fillRect (0, 0, width, headerHeight);

    g.setColour (Palette::border.withAlpha (0.6f));
    g.fillRect (0, headerHeight, width, 1);
    if (height > headerHeight)
        g.fillRect (sidebarWidth, headerHeight, 1, height - headerHeight);

    // Images take the opacity of the current colour: the border line above left it at 0.6.
    g.setOpacity (1.0f);
    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<float> (16.0f, 12.0f, 32.0f, 32.0f));

    // Below 900 px (800 and 640 px wide screens) the name gives its room to the status line,
    // which the mode switch would otherwise cover; the title bar still names the program.
    if (width >= compactHeaderWidth)
    {
        g.setColour (Palette::text);
        g.setFont (makeFont (18.0f, true));
        g.drawText ("Tessavox Pro", juce::Rectangle<int> (58, 10, 200, 22), juce::Justification::centredLeft, true);

        g.setColour (Palette::textMuted);
        g.setFont (makeFont (11.5f, false));
        g.drawText (translateUi ("Virtuelles Tonstudio"), juce::Rectangle<int> (58, 30, 200, 16), juce::Justification::centredLeft, true);
    }

    const int statusX = statusTextX (width);
    g.setColour (statusTextColour);
    // The dot is 10 px wide and centred in the 56 px header (23 + 5 = 28); it starts 18 px before
    // the text.
    g.fillEllipse ((float) statusX - 18.0f, 23.0f, 10.0f, 10.0f);

    // Room kept free at the right: the mode switch starts at width - 400 and the update button at
    // width - 580, plus a 20 px gap. At width 1320 the text has 1320 - 420 - 278 = 622 px, or 442
    // with the update button shown. Moving the buttons in resized means changing these numbers
    // too.
    const int right = updateButton.isVisible() ? 600 : 420;
    g.setColour (Palette::textSecondary);
    g.setFont (makeFont (13.5f, false));
    // Two lines before it is shortened: at the window's minimum width the line has about 320 px,
    // and a device name with the preset and the delay needs more.
    g.drawFittedText (translateUi (statusText), juce::Rectangle<int> (statusX, 8, juce::jmax (0, width - right - statusX), 40),
                      juce::Justification::centredLeft, 2, 1.0f);
}

void MainComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // The header controls hang on the right edge: the switch ends at width - 130, the mute button
    // starts at width - 116, and the update button ends 10 px before the switch.
    modeSwitch.setBounds (width - 400, 12, 270, 32);
    updateButton.setBounds (width - 580, 12, 170, 32);
    muteButton.setBounds (width - 116, 12, 100, 32);

    // 44 px a button from y 72 while they fit; on a low window (600 or 480 px screens) the
    // buttons close up, down to 26 px, so the last page stays within reach.
    int shown = 0;
    for (auto* button : navButtons)
        shown += button->isVisible() ? 1 : 0;
    int y = 72, pitch = 44;
    // Twelve buttons need 72 + 12 * 44 = 600 px, so a height of exactly 600 still keeps the full
    // pitch.
    if (shown > 0 && y + shown * pitch > height)
    {
        y = headerHeight + 8;
        // Example: twelve buttons at height 480 give (480 - 64 - 4) / 12 = 34, and the last one
        // ends at 470. The test for shown > 0 above also guards this division.
        pitch = juce::jlimit (26, 44, (height - y - 4) / shown);
    }
    for (auto* button : navButtons)
        if (button->isVisible())
        {
            button->setBounds (0, y, sidebarWidth, pitch - 2);
            y += pitch;
        }

    // Hidden pages get the same bounds as the shown one. The 237 and 57 are sidebarWidth + 1 and
    // headerHeight + 1, leaving the 1 px border lines free, and must change along with those
    // constants.
    for (auto* page : pages)
        if (page != nullptr)
            page->setBounds (sidebarWidth + 1, headerHeight + 1, juce::jmax (0, width - 237), juce::jmax (0, height - 57));
}

} // namespace tvx::ui
