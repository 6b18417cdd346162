// Temporary: no live feed until the recorder's side of it is merged. Delete this file (and its
// line in CMakeLists.txt) when src/media provides ConnectLiveFeed.
#include "media/live_feed.h"

namespace zeb::media {

std::unique_ptr<ILiveFeed> ConnectLiveFeed(const std::string&) {
    return nullptr;
}

}  // namespace zeb::media
