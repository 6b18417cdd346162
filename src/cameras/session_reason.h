// The words of a session's last failure, as the channel's reason shows them.
#pragma once

#include <string>

#include "contracts/net_open_sdk.h"

namespace zeb::cameras {

// "camera refused the credentials (DESCRIBE: 401 Unauthorized)": the session's last
// reason; code's words without detail when the session does not tell.
std::string SessionReason(CNetOpenSDK& session, int code);

}  // namespace zeb::cameras
