// The library's client: discovery, cameras and event subscriptions.
#pragma once

#include <memory>

#include "contracts/onvif_client.h"

namespace zeb::onvif {

std::unique_ptr<IOnvifClient> MakeOnvifClient();

}  // namespace zeb::onvif
