#include "s3link/answers.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace zeb::s3link {

namespace {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc Read(std::string_view xml) {
    if (xml.empty() || xml.size() > kMaxAnswerBytes) return nullptr;
    // No NOENT (entities stay unexpanded), no DTDLOAD, no network.
    Doc doc(xmlReadMemory(
        xml.data(), static_cast<int>(xml.size()), "answer.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    // The engine's answers never declare a DTD; one that does is refused whole.
    if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
    return doc;
}

// The root element when its local name is the expected one.
xmlNode* Root(const Doc& doc, const char* name) {
    if (!doc) return nullptr;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), name) != 0) return nullptr;
    return root;
}

bool Is(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

xmlNode* Child(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (Is(n, name)) return n;
    return nullptr;
}

std::string Text(xmlNode* n) {
    if (!n) return {};
    xmlChar* t = xmlNodeGetContent(n);
    std::string out = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return out;
}

std::string Unquote(std::string etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

bool ParseCount(const std::string& text, std::int64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

std::string Serialize(xmlDoc* doc, xmlNode* node) {
    xmlBuffer* buf = xmlBufferCreate();
    xmlNodeDump(buf, doc, node, 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                    static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return out;
}

std::string RulePrefix(xmlNode* rule) {
    if (xmlNode* filter = Child(rule, "Filter")) return Text(Child(filter, "Prefix"));
    return Text(Child(rule, "Prefix"));
}

}  // namespace

bool ParseError(std::string_view xml, ErrorAnswer& out) {
    Doc doc = Read(xml);
    xmlNode* root = Root(doc, "Error");
    xmlNode* code = Child(root, "Code");
    if (!code) return false;
    out.code = Text(code);
    return !out.code.empty() && out.code.size() <= 64;
}

bool ParseListPage(std::string_view xml, ListPage& out) {
    Doc doc = Read(xml);
    xmlNode* root = Root(doc, "ListBucketResult");
    if (!root) return false;
    out = {};
    for (xmlNode* n = root->children; n; n = n->next) {
        if (!Is(n, "Contents")) continue;
        ObjectInfo info;
        info.key = Text(Child(n, "Key"));
        info.etag = Unquote(Text(Child(n, "ETag")));
        if (info.key.empty() || !ParseCount(Text(Child(n, "Size")), info.size)) return false;
        std::int64_t when = 0;
        if (ParseIsoTime(Text(Child(n, "LastModified")), when)) info.lastModifiedUtc = when;
        out.objects.push_back(std::move(info));
    }
    out.truncated = Text(Child(root, "IsTruncated")) == "true";
    out.nextToken = Text(Child(root, "NextContinuationToken"));
    return !out.truncated || !out.nextToken.empty();
}

bool ParseUploadId(std::string_view xml, std::string& uploadId) {
    Doc doc = Read(xml);
    uploadId = Text(Child(Root(doc, "InitiateMultipartUploadResult"), "UploadId"));
    return !uploadId.empty();
}

bool ParseCompleted(std::string_view xml, std::string& etag) {
    Doc doc = Read(xml);
    xmlNode* root = Root(doc, "CompleteMultipartUploadResult");
    if (!root) return false;
    etag = Unquote(Text(Child(root, "ETag")));
    return true;
}

bool ParseLifecycle(std::string_view xml, const std::string& keepExcept, LifecycleRules& out) {
    Doc doc = Read(xml);
    xmlNode* root = Root(doc, "LifecycleConfiguration");
    if (!root) return false;
    out = {};
    for (xmlNode* n = root->children; n; n = n->next) {
        if (!Is(n, "Rule") || RulePrefix(n) == keepExcept) continue;
        out.keptRules.push_back(Serialize(doc.get(), n));
    }
    return true;
}

std::string XmlEscape(const std::string& text) {
    xmlChar* escaped =
        xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(text.c_str()));
    std::string out = escaped ? reinterpret_cast<const char*>(escaped) : "";
    xmlFree(escaped);
    return out;
}

std::string LifecycleXml(const LifecycleRules& kept, const std::string& prefix, int days) {
    std::string xml = "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (const std::string& rule : kept.keptRules) xml += rule;
    // The rule's ID is the prefix itself, cut to the 255 characters an ID may have.
    xml += "<Rule><ID>" + XmlEscape(("expire " + prefix).substr(0, 255)) + "</ID><Filter><Prefix>" +
           XmlEscape(prefix) + "</Prefix></Filter><Status>Enabled</Status><Expiration><Days>" +
           std::to_string(days) + "</Days></Expiration></Rule></LifecycleConfiguration>";
    return xml;
}

std::string CompleteUploadXml(const std::vector<std::string>& partEtags) {
    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < partEtags.size(); ++i)
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>\"" +
               partEtags[i] + "\"</ETag></Part>";
    return xml + "</CompleteMultipartUpload>";
}

bool ParseIsoTime(const std::string& text, std::int64_t& utcSeconds) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return false;
    if (*end == '.')
        for (++end; *end >= '0' && *end <= '9'; ++end) {
        }
    if (std::strcmp(end, "Z") != 0) return false;
    utcSeconds = timegm(&tm);
    return true;
}

bool ParseHttpTime(const std::string& text, std::int64_t& utcSeconds) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return false;
    utcSeconds = timegm(&tm);
    return true;
}

}  // namespace zeb::s3link
