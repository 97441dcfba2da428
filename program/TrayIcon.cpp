/*
 * Puts the program's icon and its menu into the notification area. A TrayIconWindow calls back
 * into this class for two things: pixels, drawn by renderIcon at the side length it asks for, and
 * mouse presses, which go to clicked. A left press runs onOpen; other buttons build a fresh menu
 * from the current AppState, whose items act on that state or run onOpen and onQuit.
 */
#include "program/TrayIcon.h"

#include "engine/audio/AudioEngine.h"
#include "program/TrayIconWindow.h"
#include "ui/MainComponent.h"

namespace tvx
{

TrayIcon::TrayIcon (AppState& s, std::function<void()> open, std::function<void()> quit)
    : onOpen (std::move (open)), onQuit (std::move (quit)), state (s), icon (ui::createAppIcon())
{
    // The drawing callback holds its own image handle, but the click callback holds this, so the
    // window must not outlive the object.
    window = std::make_unique<TrayIconWindow> (
        "Tessavox Pro", [logo = icon] (int side)
        { return renderIcon (logo, side); },
        [this] (int button, int x, int y)
        { clicked (button, { x, y }); });
}

TrayIcon::~TrayIcon()
{
    // The window goes first, so that no press can reach clicked while the callbacks are being
    // cleared.
    window.reset();
    onQuit = nullptr;
    onOpen = nullptr;
}

unsigned long TrayIcon::getXWindow() const { return window != nullptr ? window->getWindow() : 0; }

std::vector<std::uint32_t> TrayIcon::renderIcon (const juce::Image& logo, int side)
{
    std::vector<std::uint32_t> pixels;
    if (side <= 0 || ! logo.isValid())
        return pixels;
    // Starts fully transparent: a logo that is not square keeps its proportions and leaves clear
    // margins.
    juce::Image image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (logo, juce::Rectangle<float> ((float) side, (float) side), juce::RectanglePlacement::centred);
    }
    pixels.reserve ((size_t) (side * side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto alpha = (std::uint32_t) c.getAlpha();
            // Adding 127 rounds to the nearest value: channel 200 at alpha 130 gives 26127 / 255 =
            // 102, where plain division gives 101. The result never exceeds alpha, so it stays
            // within its byte.
            const auto premultiplied = [alpha] (juce::uint8 channel)
            { return ((std::uint32_t) channel * alpha + 127u) / 255u; };
            pixels.push_back ((alpha << 24) | (premultiplied (c.getRed()) << 16) | (premultiplied (c.getGreen()) << 8)
                              | premultiplied (c.getBlue()));
        }
    return pixels;
}

void TrayIcon::clicked (int button, juce::Point<int> screenPixel)
{
    if (button == 1)
    {
        if (onOpen)
            onOpen();
        return;
    }

    const auto point = juce::Desktop::getInstance().getDisplays().physicalToLogical (screenPixel);
    // Remembers the windows that exist before the menu opens; the loop below takes any other peer
    // for the menu's.
    juce::Array<juce::ComponentPeer*> before;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        before.add (juce::ComponentPeer::getPeer (i));

    buildMenu (state, onOpen, onQuit).showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ point.x, point.y, 1, 1 }));

    // The press went to the icon's window, not to one of the program's: the program is not the
    // active one, and a menu of an inactive program closes at once. The menu's own window takes
    // the focus, as a click into the program would have given it.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); ! before.contains (peer))
            peer->grabFocus();
}

// The items copy both callbacks but keep only a pointer to the state, which must therefore outlive
// the menu.
juce::PopupMenu TrayIcon::buildMenu (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit)
{
    juce::PopupMenu menu;
    auto* statePtr = &state;

    menu.addSectionHeader ("Tessavox Pro");
    menu.addItem (juce::String::fromUTF8 ("Fenster öffnen"), [onOpen]
                  { if (onOpen) onOpen(); });
    menu.addSeparator();

    // Tick and action share this one reading: an item shown ticked switches off, even if the state
    // changed while the menu was open.
    const bool muted = state.getParams().input.mute;
    menu.addItem ("Mikrofon stumm", true, muted, [statePtr, muted]
                  { statePtr->setMuted (! muted); });

    const bool monitoring = state.getEngine().monitoring.load();
    menu.addItem (juce::String::fromUTF8 ("Mithören"), true, monitoring, [statePtr, monitoring]
                  { statePtr->setMonitoring (! monitoring); });

    // Without a stored setting, routing counts as on.
    const bool routing = state.getSettings().getBoolValue ("cableRouting", true);
    menu.addItem ("An virtuelles Mikrofon senden", true, routing, [statePtr, routing]
                  { statePtr->setCableRouting (! routing); });

    juce::PopupMenu presets;
    const auto current = state.getPresetName();
    for (const auto& entry : state.getPresets())
    {
        const PresetEntry copy = entry; // applied as it was when the menu opened
        presets.addItem (entry.name, true, entry.name == current, [statePtr, copy]
                         { statePtr->applyPreset (copy); });
    }
    menu.addSubMenu ("Preset", presets);

    menu.addSeparator();
    menu.addItem ("Beenden", [onQuit]
                  { if (onQuit) onQuit(); });
    return menu;
}

} // namespace tvx
