// Temporary stand-ins until the sound-server, /proc and autostart helpers are merged: every
// call fails the way it does without a sound server. Removed at that merge.

#include "app/platform/Autostart.h"
#include "app/platform/Endpoints.h"
#include "app/platform/OpenExternal.h"
#include "app/platform/Processes.h"

namespace tvx
{
std::vector<CaptureEndpoint> listCaptureEndpoints() { return {}; }
std::string getDefaultCaptureDeviceId() { return {}; }
std::string getDefaultCaptureDeviceName() { return {}; }
std::string setDefaultCaptureDevice (const std::string&) { return "Windows-Audioeinstellungen konnten nicht geöffnet werden."; }
std::string setDefaultCaptureByName (const std::vector<std::string>&) { return "Windows-Audioeinstellungen konnten nicht geöffnet werden."; }
std::vector<std::string> listRunningProcesses() { return {}; }
} // namespace tvx

namespace tvx::platform
{
juce::File getAutostartFile() { return {}; }
bool isAutostartEnabled() { return false; }
void setAutostart (bool, const juce::File&) {}
bool openExternally (const std::string&) { return false; }
} // namespace tvx::platform
