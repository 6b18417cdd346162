// Moves the whole test process into a network namespace of its own with only a
// loopback that is up (as unshare -rn with tests/support/netns_lo.sh does), so
// the servers it starts and everything it sends stay inside.
#pragma once

#include <string>

namespace zeb::test {

// Call while the process has one thread (in SetUpTestSuite, before any server
// or library starts threads). False with error set when the namespace cannot be
// made here (no user namespaces, no privilege).
bool EnterPrivateNetwork(std::string& error);

}  // namespace zeb::test
