#pragma once

#include "link/protocol.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "sim/simhid.h"

// A simulated programmer with its servo and the link to it, not yet
// connected. Virtual time and the fast link unless asked otherwise.
struct SimLink {
    explicit SimLink(SimTime time = SimTime::Virtual, SimLinkProfile profile = SimLinkProfile::Fast)
        : backend(time)
    {
        backend.SetLinkProfile(profile);
    }

    // Connects and puts the servo line into packet mode, as the main window
    // leaves it for the PROGRAM page. Connect()'s result.
    int ConnectInPacketMode()
    {
        const int connected = link.Connect();
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
        return connected;
    }

    CSimHidBackend backend;
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    CServoSession session{link};
};
