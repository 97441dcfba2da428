#pragma once

// What the PulseAudio device type's pieces share: the bound of every wait on the server, the
// device layer's texts, and whether the server answers.

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace tvx
{
class PulseDeviceWatch;

namespace pulse
{
/** How long one step of talking to the server may take: a connect, a stream becoming ready,
    a cork, a list. A server at work answers at once: a whole device open (connect and stream)
    took 2-4 ms on the PulseAudio test bed and 70-82 ms on the PipeWire one, 12 and 123 ms with
    both cores of the machine busy. One that has stopped answering (a stopped pulseaudio or
    pipewire-pulse, a socket that takes the connection and says nothing) never does. Opens and
    starts run on the message thread (JUCE's device API is synchronous), so this is how long
    the window can freeze against such a server: far above any answer, short enough to be
    borne once (further opens fail at once, see PulseServerHealth). */
inline constexpr int serverAnswerMs = 2000;

// The device layer's texts, UTF-8: shown on the devices page ("Fehler: ...") and by the
// virtual microphone page, and logged ("Eingangsfehler: ...", "PulseAudio nicht möglich für
// ..."), so German like the rest of the program; their English is in app/TranslationTable.cpp.
// A prefix ends in ": "; after a device's name comes " · " and the reason, so that both
// halves translate.
inline constexpr const char* noAnswerText = "Der PulseAudio-Server antwortet nicht";
inline constexpr const char* noLibpulseText = "libpulse konnte nicht gestartet werden";
inline constexpr const char* noLoopThreadText = "Der PulseAudio-Thread konnte nicht gestartet werden";
inline constexpr const char* noConnectionText = "Keine Verbindung zum PulseAudio-Server";
inline constexpr const char* cannotConnectText = "Keine Verbindung zum PulseAudio-Server: ";
inline constexpr const char* noChannelsText = "Keine Kanäle gewählt";
inline constexpr const char* cannotCreateStreamText = "PulseAudio-Stream kann nicht angelegt werden: ";
inline constexpr const char* cannotOpenText = "Gerät konnte nicht geöffnet werden: ";
inline constexpr const char* cannotStartText = "Gerät konnte nicht gestartet werden: ";
inline constexpr const char* deviceGoneText = "Das PulseAudio-Gerät ist nicht mehr vorhanden";
inline constexpr const char* serverClosedText = "Der PulseAudio-Server hat die Verbindung beendet";

inline juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** Thread names: Linux keeps 15 bytes of a name and cuts the rest, so each says in that much
    which loop it is ("top -H", "ps -L", a debugger's thread list). A device's loop runs its
    audio callback; the type names it after the device's role where it knows it (the engine
    does), else it is the generic one below. The list watch's loop only fetches the lists. */
inline constexpr const char* deviceThreadName = "Tvx PulseAudio";
inline constexpr const char* watchThreadName = "Tvx device list";
inline constexpr int maxThreadNameBytes = 15;

/** `name` cut to what Linux keeps of a thread name, at a character boundary (the kernel cuts
    at byte 15, which may fall inside a character and leave a name that is no valid UTF-8). */
inline juce::String threadNameWithin (juce::String name)
{
    while (name.getNumBytesAsUTF8() > (size_t) maxThreadNameBytes)
        name = name.dropLastCharacters (1);
    return name;
}

/** "<prefix><name> · <reason>" */
inline juce::String aboutDevice (const char* prefix, const juce::String& name, const juce::String& reason)
{
    return text (prefix) + name + juce::String::fromUTF8 (" \xc2\xb7 ") + reason;
}
} // namespace pulse

/** Whether the server answers, shared by the type and its devices. A device whose request
    went unanswered for `serverAnswerMs` says so, and the type's own connection asks the server
    once (its info); until that answer comes (or that connection fails), further opens fail at
    once. JUCE's manager tries an open twice and the engine then tries ALSA, which with no
    devices of its own goes back to PulseAudio for two more: four bounded waits, 8 s, for each
    open and each reopen of the engine's watchdog against a stopped server, one wait with this. */
struct PulseServerHealth
{
    std::atomic<bool> silent { false };
    std::mutex lock; // never taken on the watch's loop thread
    PulseDeviceWatch* watch = nullptr; // under `lock`

    /** Any thread but the watch's loop thread. */
    void reportSilence();
};
} // namespace tvx
