#pragma once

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

/** Name (id) of the default source; empty on any failure. */
std::string getDefaultCaptureDeviceId();

/** Description of the default source; empty on any failure. */
std::string getDefaultCaptureDeviceName();

/** Makes the source the default (one server call stands for every role). Empty on success,
    else "Die Audioeinstellungen des Soundservers konnten nicht geöffnet werden." (no server) or
    "Standardgerät konnte nicht gesetzt werden.". */
std::string setDefaultCaptureDevice (const std::string& endpointId);

/** The first source, in the server's order, whose lower-cased description contains one of the
    lower-cased fragments becomes the default. Empty on success, else the message of
    `setDefaultCaptureDevice`, "Die Audiogeräte des Soundservers konnten nicht gelesen werden." or
    "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.". */
std::string setDefaultCaptureByName (const std::vector<std::string>& nameFragments);

/** The four failure texts above, for callers and tests that compare against them. */
inline constexpr const char* endpointsNoServerMessage = "Die Audioeinstellungen des Soundservers konnten nicht geöffnet werden.";
inline constexpr const char* endpointsSetFailedMessage = "Standardgerät konnte nicht gesetzt werden.";
inline constexpr const char* endpointsListFailedMessage = "Die Audiogeräte des Soundservers konnten nicht gelesen werden.";
inline constexpr const char* endpointsCableNotFoundMessage = "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";

//==============================================================================
// The virtual cable on Linux: a null sink "CABLE Input" whose monitor is remapped as the
// recording device "CABLE Output", for the running session (gone after the server restarts).

inline constexpr const char* cableSinkName = "cable_in";
inline constexpr const char* cableSourceName = "cable_out";

/** Shown when no sound server answers while the cable pair is being created. */
inline constexpr const char* cablePairNoServerMessage = "Kein Soundserver erreichbar (PulseAudio oder PipeWire). Das virtuelle Kabel konnte nicht angelegt werden.";

/** Shown when the server refuses to load one of the two modules. */
inline constexpr const char* cablePairFailedMessage = "Das virtuelle Kabel konnte nicht angelegt werden.";

/** Loads what is missing of the pair: "module-null-sink" named "cable_in" described "CABLE Input",
    and "module-remap-source" of its monitor named "cable_out" described "CABLE Output". Empty on
    success (also when both already exist), else one of the two messages above. */
std::string createCablePair();

/** True when the server has a sink named "cable_in" or described "CABLE Input" (any case);
    false also when no server answers. */
bool cableSinkExists();
} // namespace tvx
