// TEMPORARY: stands in for the recorder's live feed client until it lands; the web server
// then runs without live view (its routes answer 503). Delete on merge.
#include "media/live_feed.h"

namespace zeb::media {

std::unique_ptr<ILiveFeed> ConnectLiveFeed(const std::string&) {
    return nullptr;
}

}  // namespace zeb::media
