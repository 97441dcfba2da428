#pragma once

// For tests whose code may talk to a sound server through libpulse (the cable keeper, the
// PulseAudio device type, the endpoint calls) but must reach none but their own. Moving
// XDG_RUNTIME_DIR is not enough: libpulse also takes a server from client.conf's default-server
// (~/.config/pulse/client.conf, /etc/pulse/client.conf.d, $PULSE_CLIENTCONFIG) and from the X11
// root window's PULSE_SERVER property. $PULSE_SERVER wins over all of them (pulse-client.conf(5);
// for the X11 property checked with libpulse 16 under Xvfb: with both set, pactl connects to the
// variable's socket alone). So it is set: inside a private test bed (pulse_testbed.sh sets it to
// the bed's socket) it stays as the bed set it; anywhere else it names a socket that does not
// exist, and libpulse neither connects nor starts a daemon.

#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <string>

namespace tvx::test
{
class NoSoundServerButTheBed
{
public:
    /** `folder`: a scratch folder of the test's own (the socket is never made there). */
    explicit NoSoundServerButTheBed (const std::string& folder)
        : server ("PULSE_SERVER", onTestBed() ? std::getenv ("PULSE_SERVER") : ("unix:" + folder + "/no-sound-server").c_str())
    {
    }

    static bool onTestBed() { return std::getenv ("TVX_PULSE_TESTBED") != nullptr && std::getenv ("PULSE_SERVER") != nullptr; }

private:
    ScopedEnv server;
};
} // namespace tvx::test
