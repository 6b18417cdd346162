// WS-Discovery: a Probe for network video transmitters by multicast (or to a
// unicast address), the ProbeMatches answers parsed, checked and merged.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "contracts/onvif_client.h"

namespace zeb::onvif {

// The Probe envelope with that message id.
std::string ProbeEnvelope(const std::string& messageId);

// The matches of one answer datagram from sender (an address text) to the probe
// messageId. XAddrs on any host but the sender's (or refused by the policy's
// rules) are dropped, and a match left without one is dropped. false when the
// datagram is no ProbeMatches to this probe.
bool ParseProbeMatches(std::string_view datagram, const std::string& messageId,
                       const std::string& sender, const std::vector<std::string>& ownAddresses,
                       bool allowLoopback, std::vector<DiscoveredDevice>* out);

// A device merged into the list: a known endpoint gains the new addresses and scopes.
void MergeDevice(std::vector<DiscoveredDevice>& list, DiscoveredDevice device);

Status Discover(const DiscoverySettings& settings, const std::atomic<bool>* stop,
                std::vector<DiscoveredDevice>* out);

}  // namespace zeb::onvif
