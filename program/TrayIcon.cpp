#include "program/TrayIcon.h"

#include "engine/audio/AudioEngine.h"
#include "program/TrayHost.h"
#include "ui/MainComponent.h"

namespace tvx
{

TrayIcon::TrayIcon (AppState& s, std::function<void()> open, std::function<void()> quit)
    : onOpen (std::move (open)), onQuit (std::move (quit)), state (s)
{
    // Sized before the dock request: JUCE leaves the window at 1 x 1 and states no size in its
    // hints until after it asked to dock, so a host that takes the icon's own width (trayer
    // with "--widthtype request") docked a 1-pixel icon. A host that sizes its icons itself
    // resizes the window, and the paint follows.
    setSize (defaultSize, defaultSize);
    icon = ui::createAppIcon();
    sizeKeeper = std::make_unique<DockSizeKeeper> (getXWindow(), defaultSize, defaultSize);
    setIconImage (icon, icon);
    // Sent unchanged in both languages; the Linux tray shows no tooltip, JUCE ignores it there.
    setIconTooltip (juce::String::fromUTF8 ("Tessavox Pro – Verarbeitung aktiv"));
}

TrayIcon::~TrayIcon()
{
    onQuit = nullptr;
    onOpen = nullptr;
}

void TrayIcon::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown() && ! e.mods.isRightButtonDown())
    {
        if (onOpen)
            onOpen();
        return;
    }
    buildMenu (state, onOpen, onQuit).showMenuAsync (juce::PopupMenu::Options().withMousePosition());
}

void TrayIcon::paint (juce::Graphics& g)
{
    const auto side = (float) juce::jmin (getWidth(), getHeight());
    if (side <= 0.0f || ! icon.isValid())
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (icon, getLocalBounds().toFloat().withSizeKeepingCentre (side, side), juce::RectanglePlacement::centred);
}

unsigned long TrayIcon::getXWindow() const { return (unsigned long) (juce::pointer_sized_uint) getWindowHandle(); }

void TrayIcon::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onOpen)
        onOpen();
}

juce::PopupMenu TrayIcon::buildMenu (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit)
{
    juce::PopupMenu menu;
    auto* statePtr = &state;

    menu.addSectionHeader ("Tessavox Pro");
    menu.addItem (juce::String::fromUTF8 ("Fenster öffnen"), [onOpen]
                  { if (onOpen) onOpen(); });
    menu.addSeparator();

    const bool muted = state.getParams().input.mute;
    menu.addItem ("Mikrofon stumm", true, muted, [statePtr, muted]
                  { statePtr->setMuted (! muted); });

    const bool monitoring = state.getEngine().monitoring.load();
    menu.addItem (juce::String::fromUTF8 ("Mithören"), true, monitoring, [statePtr, monitoring]
                  { statePtr->setMonitoring (! monitoring); });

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
