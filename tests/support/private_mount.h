// A small filesystem of its own for a test: a tmpfs mounted in a mount namespace of the test
// process (and of the programs it starts afterwards), so that a drive's free space is what
// the test says. Call after EnterPrivateNetwork (support/private_network.h), whose user
// namespace gives the right to mount.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::test {

// Moves the process into a new mount namespace (a copy of the one it was in) and mounts a
// tmpfs of at most bytes on folder (made when missing), mode 0700 there; programs started
// afterwards see it. False with error set when it cannot.
bool MountPrivateTmpfs(const std::string& folder, std::uint64_t bytes, std::string& error);
// Unmounts it again (lazily: a process still inside keeps it until it ends).
void UnmountPrivateTmpfs(const std::string& folder);

}  // namespace zeb::test
