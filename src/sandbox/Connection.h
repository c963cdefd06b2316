#pragma once
// Socket-level tricks for failure injection. The HTTP library does not hand a request's socket
// to its handler, so these find it by the connection's address pair, which is unique.
#include <atomic>
#include <string>

namespace skylift::sandbox {

// The descriptor of this process's TCP socket whose local and peer endpoints match, or -1.
int FindConnectionSocket(const std::string& localAddr, int localPort, const std::string& remoteAddr,
                         int remotePort);

// Drops the connection with a TCP reset at once. The descriptor number stays valid (it is
// swapped for /dev/null) so that the library's later writes and close fail harmlessly.
bool ResetConnection(int fd);

// Returns when the peer has closed its side (or the socket failed), or when `stop` turns true.
void WaitUntilPeerCloses(int fd, const std::atomic<bool>& stop);

}  // namespace skylift::sandbox
