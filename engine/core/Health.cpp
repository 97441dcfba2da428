/*
 * Turns one snapshot of the audio path into a list of problems for the user. evaluateHealth runs
 * its checks from top to bottom, and each one that fires appends an entry through addIssue, so the
 * list follows check order and a warning can stand before an error. Related conditions share an
 * if/else chain that reports just the first match, while separate chains can fire together. No
 * state is kept between calls: equal snapshots give equal lists.
 */
#include "engine/core/Health.h"

namespace tvx
{
// Severity is stored as given, without a range check.
void addIssue (std::vector<HealthIssue>& list, int severity, const char* key, const char* title, const char* message)
{
    HealthIssue issue;
    issue.severity = severity;
    // Assigning a null pointer to a std::string is undefined, so a null text becomes an empty one
    // here and in the two lines below.
    issue.key = key != nullptr ? key : "";
    issue.title = title != nullptr ? title : "";
    issue.message = message != nullptr ? message : "";
    // Moving hands the string buffers to the list instead of copying them; the local issue must
    // not be read afterwards.
    list.push_back (std::move (issue));
}

namespace
{
// The four texts that point at the system's own settings or at the cable driver speak of what
// the user finds on their system.
#if defined(_WIN32)
const char* const formatMessage = "Das Gerät lässt sich mit der gewählten Abtastrate nicht öffnen. Stelle in den Windows-Soundeinstellungen (Eigenschaften > Erweitert) 48000 Hz ein oder wähle eine andere Abtastrate.";
const char* const cableMissingMessage = "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht empfangen. Installiere VB-CABLE (Seite \"Virtuelles Mikrofon\").";
const char* const cableIdleMessage = "VB-CABLE ist installiert, aber die Ausgabe ist nicht aktiv. Klicke auf \"Automatisch verbinden\".";
const char* const silenceMessage = "Das Gerät liefert nur Stille. Prüfe Stummschalter am Mikrofon/Headset und die Windows-Datenschutzeinstellung \"Apps den Zugriff auf das Mikrofon erlauben\" (inkl. Desktop-Apps).";
#else
// Both platform branches must define the same four names, because evaluateHealth uses them without
// a platform check of its own.
const char* const formatMessage = "Das Gerät lässt sich mit der gewählten Abtastrate nicht öffnen. Stelle in den Soundeinstellungen des Systems (z. B. pavucontrol) 48000 Hz ein oder wähle eine andere Abtastrate.";
const char* const cableMissingMessage = "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht empfangen. Lege das virtuelle Kabel an (Seite \"Virtuelles Mikrofon\").";
const char* const cableIdleMessage = "Das virtuelle Kabel ist eingerichtet, aber die Ausgabe ist nicht aktiv. Klicke auf \"Automatisch verbinden\".";
const char* const silenceMessage = "Das Gerät liefert nur Stille. Prüfe Stummschalter am Mikrofon/Headset und ob das Mikrofon in den Soundeinstellungen des Systems stummgeschaltet ist.";
#endif

} // namespace

// A default-constructed snapshot is not healthy: it yields "input-closed" (2) and then
// "cable-missing" (1).
std::vector<HealthIssue> evaluateHealth (const HealthInput& in)
{
    std::vector<HealthIssue> issues;

    // A lost device outranks a closed one, so a snapshot with both conditions gets a single entry.
    if (in.inputLost)
        addIssue (issues, 2, "input-lost", "Mikrofonverbindung verloren",
                  "Das ausgewählte Mikrofon ist nicht mehr verfügbar. Sobald es wieder angeschlossen ist, verbindet sich Tessavox Pro automatisch neu.");
    else if (! in.inputOpen)
        addIssue (issues, 2, "input-closed", "Kein Mikrofon aktiv",
                  "Wähle unter \"Mikrofon & Geräte\" ein Aufnahmegerät aus.");

    if (in.formatError)
        addIssue (issues, 2, "format", "Inkompatibles Audioformat",
                  formatMessage);

    // The active flag counts only once the cable is installed.
    if (! in.cableInstalled)
        addIssue (issues, 1, "cable-missing", "Virtuelles Mikrofon nicht installiert",
                  cableMissingMessage);
    else if (! in.cableActive)
        addIssue (issues, 1, "cable-idle", "Virtuelles Mikrofon nicht verbunden",
                  cableIdleMessage);

    // The loop error does not depend on monitoring being switched on; the loudspeaker warning
    // does.
    if (in.monitorIsCable)
        addIssue (issues, 2, "loop", "Rückkopplungsgefahr",
                  "Monitoring und virtuelles Mikrofon nutzen dasselbe Ausgabegerät. Wähle für das Monitoring deine Kopfhörer.");
    else if (in.monitoring && in.monitorOnLoudspeaker)
        addIssue (issues, 1, "feedback", "Monitoring über Lautsprecher",
                  "Das Mithören über Lautsprecher kann vom Mikrofon wieder aufgenommen werden (Rückkopplung/Echo). Benutze Kopfhörer.");

    // Not tied to an open input, so recent clipping is still reported after the device closes.
    if (in.clipRecent != 0)
        addIssue (issues, 2, "clip", "Eingang übersteuert",
                  "Das Signal erreicht bereits am Gerät 0 dBFS. Senke die Verstärkung am Mikrofon oder Audio-Interface – verzerrte Aufnahmen lassen sich nachträglich nicht reparieren.");

    // Levels are judged only while the input is open; with it closed, even a noise floor of -30 dB
    // adds nothing.
    if (in.inputOpen)
    {
        // Silence takes precedence over low speech. The speechRecent test keeps the initial level
        // of -120 dB from counting as a quiet voice.
        if (in.digitalSilence)
            addIssue (issues, 1, "digital-silence", "Kein Signal vom Mikrofon",
                      silenceMessage);
        else if (in.speechRecent && in.speechLevelDb < -36.0f)
            addIssue (issues, 1, "too-quiet", "Mikrofon zu leise",
                      "Deine Stimme kommt sehr leise an. Erhöhe die Hardware-Verstärkung oder sprich näher am Mikrofon. Alternativ die Auto-Kalibrierung durchführen.");

        // Independent of the chain above: speech at -40 dB over a floor of -42 dB gives both
        // "too-quiet" and "noisy". Exactly -45 dB stays silent.
        if (in.noiseFloorDb > -45.0f)
            addIssue (issues, 1, "noisy", "Hintergrundgeräusche zu laut",
                      "Der Rauschboden ist hoch. Aktiviere eine stärkere Rauschunterdrückung oder reduziere Störquellen (Lüfter, Fenster).");
    }

    // A stored floor of exactly 0 means "never calibrated"; NaN is not equal to 0 but can never
    // satisfy the comparison below, so it stays silent on its own.
    if (in.calibratedNoiseFloorDb != 0.0f && in.inputOpen
        && in.noiseFloorDb > in.calibratedNoiseFloorDb + 8.0f)
        addIssue (issues, 0, "recalibrate", "Neue Kalibrierung empfohlen",
                  "Die Umgebung ist deutlich lauter als bei der letzten Kalibrierung. Eine erneute Kalibrierung passt die Einstellungen an.");

    if (in.underrunRecent != 0)
        addIssue (issues, 1, "underrun", "Audioaussetzer",
                  "Es gab Pufferunterläufe. Erhöhe in den Einstellungen die Puffergröße oder schließe CPU-intensive Programme.");

    // Strictly above the limit, so a load equal to 0.7f or NaN raises nothing.
    if (in.cpuLoad > 0.7f)
        addIssue (issues, 1, "cpu", "Hohe Audio-Auslastung",
                  "Die Audioverarbeitung nutzt einen Großteil ihres Zeitbudgets. Größere Puffer oder eine niedrigere Rauschunterdrückungsstufe entlasten das System.");

    return issues;
}

} // namespace tvx
