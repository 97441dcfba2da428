#include "app/Translation.h"
#include "program/Application.h"
#include "ui/pages/CalibrationPage.h"

#include <utility>
#include <vector>

namespace tvx
{

namespace
{
/** Runs the calibration page's demonstration and shows its result; false while page 2 cannot
    run one (then its plain view is written in place of the result). */
bool runCalibrationDemo (ui::Page* page)
{
    auto* calibration = dynamic_cast<ui::CalibrationPage*> (page);
    if (calibration == nullptr)
        return false;
    calibration->runDemoCalibration(); // synchronous, and it starts no playback
    return true;
}

void writePng (const juce::Image& image, const juce::File& file)
{
    juce::FileOutputStream stream (file);
    if (! stream.openedOk())
        return; // skipped without a message
    stream.setPosition (0);
    stream.truncate();
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 2.0f);
}

/** The device and folder choices the pages show, set to the demonstration's for the pictures
    (the user's own microphone name or home folder has no place in them) and put back exactly as
    they were when it ends, absent keys removed again. */
class DemoChoices
{
public:
    explicit DemoChoices (juce::PropertiesFile& settingsToUse)
        : settings (settingsToUse)
    {
        const auto documents = isUiEnglish() ? "Documents" : "Dokumente";
        const std::pair<const char*, juce::String> demo[] = {
            { "inputDevice", juce::String::fromUTF8 (TessavoxApplication::demoMicrophoneName) },
            { "cableDevice", juce::String::fromUTF8 (TessavoxApplication::demoCableName) },
            { "monitorDevice", juce::String::fromUTF8 (TessavoxApplication::demoHeadphonesName) },
            { "recordingsFolder", juce::String ("/home/demo/") + documents + "/Tessavox Pro Aufnahmen" },
        };
        for (const auto& [key, value] : demo)
        {
            saved.push_back ({ key, settings.containsKey (key), settings.getValue (key) });
            settings.setValue (key, value);
        }
    }

    ~DemoChoices()
    {
        for (const auto& entry : saved)
        {
            if (entry.present)
                settings.setValue (entry.key, entry.value);
            else
                settings.removeValue (entry.key);
        }
    }

private:
    struct Saved
    {
        juce::String key;
        bool present;
        juce::String value;
    };
    juce::PropertiesFile& settings;
    std::vector<Saved> saved;
};
} // namespace

juce::StringArray TessavoxApplication::getScreenshotNames()
{
    return { "dashboard", "geraete", "kalibrierung", "equalizer", "dynamik", "klang",
             "aufnahme", "presets", "virtuelles-mikrofon", "signalweg", "einstellungen", "konto" };
}

void TessavoxApplication::renderScreenshots (const juce::File& folder)
{
    folder.createDirectory();

    const int oldMode = appState->getUiMode();
    appState->setUiMode (2); // every page available

    {
        demoDevicesListed = true;
        const DemoChoices demoChoices (appState->getSettings());
        ui::MainComponent component (*appState, makeServiceLinks());
        component.setSize (1320, 860);
        component.setVisible (true);

        engine->runDemoSignal (4.0); // fills the meters and names the demonstration devices
        // The lists were filled before the demonstration devices had a status.
        for (int index = 0; index < ui::pageCount; ++index)
            if (auto* page = component.getPage (index))
                page->devicesChanged();
        const auto names = getScreenshotNames();

        for (int index = 0; index < ui::pageCount; ++index)
        {
            component.selectPage (index);
            component.resized();
            for (int i = 0; i < 12; ++i)
            {
                engine->runDemoSignal (0.05);
                if (auto* page = component.getPage (index))
                    page->tick();
            }
            component.refreshHeader();
            writePng (snapshot (component), folder.getChildFile (names[index] + ".png"));
        }

        component.selectPage (ui::calibrationPage);
        const bool result = runCalibrationDemo (component.getPage (ui::calibrationPage));
        if (! result)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Screenshots: Kalibrierungsergebnis nicht verfügbar, Seitenansicht geschrieben"));
        component.resized();
        component.refreshHeader();
        writePng (snapshot (component), folder.getChildFile ("kalibrierung-ergebnis.png"));
    }

    demoDevicesListed = false;
    appState->setUiMode (oldMode);
}

} // namespace tvx
