// The engine's XML answers, parsed with libxml2 without network access, DTDs or
// entity expansion. Each parser answers false for anything that is not the
// document it expects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/object_store.h"

namespace zeb::s3link {

// Answers larger than this are not parsed (a page of 1000 keys is about 350 kB).
constexpr std::size_t kMaxAnswerBytes = 8u << 20;

struct ErrorAnswer {
    std::string code;  // "NoSuchKey"
};
bool ParseError(std::string_view xml, ErrorAnswer& out);

struct ListPage {
    std::vector<ObjectInfo> objects;
    bool truncated = false;
    std::string nextToken;
};
bool ParseListPage(std::string_view xml, ListPage& out);

bool ParseUploadId(std::string_view xml, std::string& uploadId);
// A CompleteMultipartUpload answer: the object's ETag (quotes removed).
bool ParseCompleted(std::string_view xml, std::string& etag);

// Lifecycle rules: those of other prefixes are kept as they were.
struct LifecycleRules {
    std::vector<std::string> keptRules;  // serialized <Rule> elements
};
// keepExcept: the prefix whose rule is replaced.
bool ParseLifecycle(std::string_view xml, const std::string& keepExcept, LifecycleRules& out);
std::string LifecycleXml(const LifecycleRules& kept, const std::string& prefix, int days);
std::string CompleteUploadXml(const std::vector<std::string>& partEtags);

// "2013-09-17T18:07:53.000Z" (ISO 8601) and "Tue, 17 Sep 2013 18:07:53 GMT"
// (HTTP date) to seconds since 1970; false when not one of these.
bool ParseIsoTime(const std::string& text, std::int64_t& utcSeconds);
bool ParseHttpTime(const std::string& text, std::int64_t& utcSeconds);
// Text for element content: &, <, >, " and CR escaped.
std::string XmlEscape(const std::string& text);

}  // namespace zeb::s3link
