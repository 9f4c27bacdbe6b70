// The tunnels of the stand-in's port-forward sessions. The pretend peer is this machine, so a
// tunnel listens on 127.0.0.1 at its local port and forwards each connection to the remote host
// and port as this machine reaches them.
#pragma once

#include <string>

namespace kestrine::standin::tunnels {

// Starts listening for `owner` (a session id). Empty on success, else why not, in words for the user.
std::string open(const std::string& owner, int localPort, const std::string& remoteHost, int remotePort);
// Stops the listener of that local port if `owner` holds it, and drops its connections.
void close(const std::string& owner, int localPort);
// Stops every listener of `owner`.
void closeAll(const std::string& owner);
// Whether a tunnel of this process listens on that local port.
bool listening(int localPort);

}  // namespace kestrine::standin::tunnels
