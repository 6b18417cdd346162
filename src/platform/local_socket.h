// Unix stream sockets in the per-user runtime folder: connect, listen, whole sends and
// receives, timeouts and the same-user check every local endpoint makes (SO_PEERCRED).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string>

namespace zeb::platform {

// A connected socket to path (close-on-exec); -1 when nothing listens there.
int ConnectLocal(const std::string& path);
// A listening socket bound as path, reachable by this user only (umask 0077). A stale
// socket file there is replaced; a live one, or anything that is not a socket, is not
// (-1).
int ListenLocal(const std::string& path, int backlog);
// Removes path when it is a socket (a listener's own file on close).
void RemoveLocalSocket(const std::string& path);

// True when the peer of fd runs as this process's effective user.
bool PeerIsSameUser(int fd);
// Receive and send timeouts (SO_RCVTIMEO, SO_SNDTIMEO); 0 waits for ever.
void SetSocketTimeouts(int fd, int timeoutMs);
void SetSendTimeout(int fd, int timeoutMs);

// Whole sends and receives, retried on EINTR; false on error, time-out or a closed peer.
// Sends never raise SIGPIPE.
bool SendAll(int fd, const void* data, std::size_t size);
// Gathers iov[0..count) in as few calls as the socket takes; iov is used up.
bool SendAllV(int fd, iovec* iov, int count);
bool RecvAll(int fd, void* data, std::size_t size);

}  // namespace zeb::platform
