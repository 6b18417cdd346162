// What an S3 engine answers the object-store client: list pages, errors, the
// multipart answers and lifecycle configurations, and their mapping to Status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "s3link/answers.h"
#include "s3link/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeb::s3link;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ListPage page;
    if (ParseListPage(text, page)) {
        // A truncated page always names the next one; every entry has a key and a size.
        if (page.truncated && page.nextToken.empty()) __builtin_trap();
        for (const zeb::s3link::ObjectInfo& o : page.objects)
            if (o.key.empty() || o.size < 0) __builtin_trap();
    }
    ErrorAnswer err;
    if (ParseError(text, err) && (err.code.empty() || err.code.size() > 64)) __builtin_trap();
    std::string id;
    if (ParseUploadId(text, id) && id.empty()) __builtin_trap();
    (void)ParseCompleted(text, id);
    LifecycleRules rules;
    if (ParseLifecycle(text, "rec1/", rules)) {
        // What the client writes back parses again and keeps the other rules.
        const std::string xml = LifecycleXml(rules, "rec1/", 30);
        LifecycleRules again;
        if (!ParseLifecycle(xml, "rec1/", again) ||
            again.keptRules.size() != rules.keptRules.size())
            __builtin_trap();
    }
    Outcome o;
    o.httpStatus = size > 0 ? 200 + data[0] * 2 : 0;
    o.body = std::string(text);
    o.what = "PUT k";
    const zeb::s3link::Status s = MapOutcome(o);
    if (s.ok() != (o.httpStatus >= 200 && o.httpStatus < 300)) __builtin_trap();
    return 0;
}
