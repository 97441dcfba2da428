#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tvx
{
/** The recording side of the sound server (PulseAudio, or PipeWire through its pulse server):
    sources that are not monitors of a sink. Every call connects on its own, answers within
    about two seconds even when no server answers, and reports failure through its result
    (an empty string or a German message), never by throwing. Any thread; strings are UTF-8. */
struct CaptureEndpoint
{
    std::string id; ///< the source's name, e.g. "alsa_input.usb-..." or "cable_out"
    std::string friendlyName; ///< the source's description, e.g. "CABLE Output"
};

/** Sources that are not monitors, in the server's order; empty when no server answers. */
std::vector<CaptureEndpoint> listCaptureEndpoints();

class ServerCallCancel;

/** Name (id) of the default source; empty on any failure. With `cancel`, another thread can end
    it at once (empty then), as with every function below that takes one. */
std::string getDefaultCaptureDeviceId (ServerCallCancel* cancel = nullptr);

/** Description of the default source; empty on any failure. */
std::string getDefaultCaptureDeviceName (ServerCallCancel* cancel = nullptr);

/** Makes the source the default (one server call stands for every role). Empty on success,
    else "Die Audioeinstellungen des Soundservers konnten nicht geöffnet werden." (no server) or
    "Standardgerät konnte nicht gesetzt werden.". */
std::string setDefaultCaptureDevice (const std::string& endpointId, ServerCallCancel* cancel = nullptr);

/** The first source, in the server's order, whose lower-cased description contains one of the
    lower-cased fragments becomes the default. Empty on success, else the message of
    `setDefaultCaptureDevice`, "Die Audiogeräte des Soundservers konnten nicht gelesen werden." or
    "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.". */
std::string setDefaultCaptureByName (const std::vector<std::string>& nameFragments, ServerCallCancel* cancel = nullptr);

/** The four failure texts above, for callers and tests that compare against them. */
inline constexpr const char* endpointsNoServerMessage = "Die Audioeinstellungen des Soundservers konnten nicht geöffnet werden.";
inline constexpr const char* endpointsSetFailedMessage = "Standardgerät konnte nicht gesetzt werden.";
inline constexpr const char* endpointsListFailedMessage = "Die Audiogeräte des Soundservers konnten nicht gelesen werden.";
inline constexpr const char* endpointsCableNotFoundMessage = "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";

//==============================================================================
// The virtual cable on Linux: a null sink "CABLE Input" whose monitor is remapped as the
// recording device "CABLE Output", both at 48000 Hz. The server forgets it when it restarts;
// the program makes its own pair again (keepCablePair) once the user has created it.

inline constexpr const char* cableSinkName = "cable_in";
inline constexpr const char* cableSourceName = "cable_out";
/** What the server, and so every device list, calls the two halves of the pair. */
inline constexpr const char* cableSinkDescription = "CABLE Input";
inline constexpr const char* cableSourceDescription = "CABLE Output";

/** The property both halves of the program's own pair carry ("1"): a pair without it was made
    by someone else and is never changed or removed. */
inline constexpr const char* cableMarkerProperty = "tessavox.cable";

/** Shown when no sound server answers while the cable pair is being created. */
inline constexpr const char* cablePairNoServerMessage = "Kein Soundserver erreichbar (PulseAudio oder PipeWire). Das virtuelle Kabel konnte nicht angelegt werden.";

/** Shown when the server refuses to load one of the two modules. */
inline constexpr const char* cablePairFailedMessage = "Das virtuelle Kabel konnte nicht angelegt werden.";

/** Loads what is missing of the pair: "module-null-sink" named "cable_in" described "CABLE Input",
    and "module-remap-source" of its monitor named "cable_out" described "CABLE Output", both at
    48000 Hz and marked with `cableMarkerProperty`. A recording side of the program's own without
    its sink is removed first. Empty on success (also when both already exist), else one of the
    two messages above. With `cancel`, another thread can end it (the first message then), as
    keepCablePair: a module it made is unloaded again. */
std::string createCablePair (ServerCallCancel* cancel = nullptr);

enum class CablePairState
{
    present, ///< the pair is there (the program's own)
    created, ///< missing parts were made again
    userPair, ///< a cable half the program did not make is there: left as it is
    noServer,
    failed
};

/** createCablePair with what it found: `present` when both halves were there already (made by
    anyone; nothing is loaded), `created` when it made what was missing, else `noServer` or
    `failed`. Never `userPair`: the button completes a half made by hand. */
CablePairState makeCablePair (ServerCallCancel* cancel = nullptr);

/** Shown when "Virtuelles Kabel anlegen" finds the pair there already. */
inline constexpr const char* cablePairPresentMessage = "Das virtuelle Kabel ist bereits angelegt: \"CABLE Input\" und \"CABLE Output\" sind vorhanden.";

/** Lets another thread end a conversation with the sound server at once: the main loop it waits
    in is woken, every step after that fails without waiting, and no further request (a module
    load or unload) is sent. A request the server already has is the server's to finish. */
class ServerCallCancel
{
public:
    /** Any thread. */
    void cancel();
    bool cancelled() const noexcept { return flag.load(); }
    /** The thread that makes the calls, before its next conversation. */
    void reset() noexcept { flag.store (false); }

    /** The conversation's main loop (a pa_mainloop) while one runs, so cancel() can wake it. */
    void attach (void* mainLoop);
    void detach();

private:
    std::atomic<bool> flag { false };
    std::mutex lock; // guards loop
    void* loop = nullptr;
};

/** What the program does at start and whenever the sound server may have restarted, once the
    user has created the pair: makes the program's own pair again where it is missing (removing
    an orphaned recording side of its own first), and leaves a pair made by hand alone. With
    `cancel`, another thread can end it at once (noServer or failed then); a module load the
    server already has is waited for (milliseconds, at most the call's 2 s) and what the call
    made is unloaded again, so a cancelled call leaves no cable half behind. */
CablePairState keepCablePair (ServerCallCancel* cancel = nullptr);

enum class CableRemoval
{
    removed, ///< the program's own halves were unloaded (or no cable half was there at all)
    noneOfOurs, ///< only halves made by hand are there: nothing changed
    noServer,
    failed
};

/** What the "Virtuelles Kabel entfernen" button does: unloads the modules of the cable halves
    that carry `cableMarkerProperty` (the recording side first). A half without it was made by
    someone else and stays as it is. With `cancel`, another thread can end it at once (noServer
    or failed then). */
CableRemoval removeCablePair (ServerCallCancel* cancel = nullptr);

/** Shown when the pair could not be removed (no server, or the server refused). */
inline constexpr const char* cablePairRemoveFailedMessage = "Das virtuelle Kabel konnte nicht entfernt werden.";

/** Shown when the only cable there was not made by the program: it stays. */
inline constexpr const char* cablePairNotOursMessage = "Dieses virtuelle Kabel wurde nicht von Tessavox Pro angelegt und bleibt unverändert.";

/** True when the server has a sink named "cable_in" or described "CABLE Input" (any case);
    false also when no server answers. */
bool cableSinkExists();
} // namespace tvx
