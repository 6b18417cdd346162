#include "config/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>

#include "config/file_io.h"
#include "config/text_convert.h"

namespace zeb::config {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr char kXslNamespace[] = "http://www.w3.org/1999/XSL/Transform";

const char* Chars(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

std::string QualifiedName(const xmlNode* node) {
    std::string name = Chars(node->name);
    if (node->ns != nullptr && node->ns->prefix != nullptr)
        return std::string(Chars(node->ns->prefix)) + ":" + name;
    return name;
}

// The name of a "//name" query, or "" for any other form.
std::string_view QueryName(std::string_view query) {
    if (query.size() < 3 || query.substr(0, 2) != "//") return {};
    std::string_view name = query.substr(2);
    for (char c : name) {
        if (c == '/' || c == '[' || c == '@' || c == '*' || c == '(' || c == ' ' || c == '|')
            return {};
    }
    return name;
}

// Calls visit for every element below root in document order; stops when it returns false.
template <typename Visit>
void ForEachElement(xmlNode* root, Visit visit) {
    xmlNode* node = root;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && !visit(node)) return;
        if (node->children != nullptr && (node->type == XML_ELEMENT_NODE || node == root)) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node != root && node->next == nullptr) node = node->parent;
        if (node == nullptr || node == root) return;
        node = node->next;
    }
}

bool IsBlank(const xmlChar* s) {
    if (s == nullptr) return true;
    for (; *s != 0; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    }
    return true;
}

bool KeepsSpace(const xmlNode* element) {
    for (const xmlNode* n = element; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
        if (n->ns != nullptr && n->ns->href != nullptr &&
            std::strcmp(Chars(n->ns->href), kXslNamespace) == 0 &&
            std::strcmp(Chars(n->name), "text") == 0)
            return true;
        xmlChar* space =
            xmlGetNsProp(n, reinterpret_cast<const xmlChar*>("space"), XML_XML_NAMESPACE);
        if (space != nullptr) {
            bool preserve = std::strcmp(Chars(space), "preserve") == 0;
            xmlFree(space);
            return preserve;
        }
    }
    return false;
}

// Drops whitespace-only text nodes between elements (outside xml:space="preserve"
// and xsl:text), as the files' authors count children.
void StripBlankText(xmlDoc* doc) {
    std::vector<xmlNode*> blanks;
    ForEachElement(reinterpret_cast<xmlNode*>(doc), [&](xmlNode* element) {
        bool hasElementChild = false;
        for (xmlNode* c = element->children; c != nullptr; c = c->next)
            hasElementChild = hasElementChild || c->type != XML_TEXT_NODE;
        if (!hasElementChild || KeepsSpace(element)) return true;
        for (xmlNode* c = element->children; c != nullptr; c = c->next) {
            if (c->type == XML_TEXT_NODE && IsBlank(c->content)) blanks.push_back(c);
        }
        return true;
    });
    for (xmlNode* n : blanks) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
    }
}

// A DOCTYPE ends the parse: its entities and DTDs are never looked at.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

XmlDocument* OwnerOf(const xmlNode* node) {
    return node != nullptr && node->doc != nullptr ? static_cast<XmlDocument*>(node->doc->_private)
                                                   : nullptr;
}

bool Contains(const xmlNode* ancestor, const xmlNode* node) {
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) return true;
    }
    return false;
}

// Links child as the last child of parent without merging adjacent text nodes
// (xmlAddChild would merge and free the child behind its handle).
void LinkLast(xmlNode* parent, xmlNode* child) {
    xmlUnlinkNode(child);
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last != nullptr) {
        parent->last->next = child;
    } else {
        parent->children = child;
    }
    parent->last = child;
}

}  // namespace

// ---- XmlNode ----

bool XmlNode::isElement() const {
    return node_ != nullptr && node_->type == XML_ELEMENT_NODE;
}

std::string XmlNode::baseName() const {
    return isElement() ? Chars(node_->name) : std::string();
}

std::string XmlNode::text() const {
    if (node_ == nullptr) return {};
    xmlChar* content = xmlNodeGetContent(node_);
    if (content == nullptr) return {};
    std::string out = Chars(content);
    xmlFree(content);
    return out;
}

bool XmlNode::setText(std::string_view text) {
    XmlDocument* owner = OwnerOf(node_);
    if (!isElement() || owner == nullptr) return false;
    std::string clean = ToXmlText(text);
    if (clean.size() > static_cast<std::size_t>(INT_MAX)) return false;
    xmlNode* textNode = xmlNewDocTextLen(node_->doc, reinterpret_cast<const xmlChar*>(clean.data()),
                                         static_cast<int>(clean.size()));
    if (textNode == nullptr) return false;
    // Old children are detached, not freed: handles to them stay valid until reload.
    while (node_->children != nullptr) {
        xmlNode* child = node_->children;
        xmlUnlinkNode(child);
        owner->Adopt(child);
    }
    LinkLast(node_, textNode);
    return true;
}

XmlNode XmlNode::parentNode() const {
    return XmlNode(node_ != nullptr ? node_->parent : nullptr);
}

XmlNodeList XmlNode::childNodes() const {
    std::vector<XmlNode> nodes;
    if (node_ != nullptr && (node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_NODE)) {
        for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
            if (c->type != XML_DTD_NODE) nodes.push_back(XmlNode(c));
        }
    }
    return XmlNodeList(std::move(nodes));
}

bool XmlNode::appendChild(XmlNode child) {
    xmlNode* c = child.node_;
    if (node_ == nullptr || c == nullptr || c->doc != node_->doc || Contains(c, node_))
        return false;
    switch (c->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        default:
            return false;
    }
    if (node_->type == XML_DOCUMENT_NODE) {
        // A document holds one root element and no text.
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) return false;
        xmlNode* root = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(node_));
        if (c->type == XML_ELEMENT_NODE && root != nullptr && root != c) return false;
    } else if (node_->type != XML_ELEMENT_NODE) {
        return false;
    }
    LinkLast(node_, c);
    return true;
}

bool XmlNode::removeChild(XmlNode child) {
    XmlDocument* owner = OwnerOf(node_);
    if (node_ == nullptr || child.node_ == nullptr || child.node_->parent != node_ ||
        owner == nullptr)
        return false;
    xmlUnlinkNode(child.node_);
    owner->Adopt(child.node_);
    return true;
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() {
    Replace(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

XmlDocument::~XmlDocument() {
    Replace(nullptr);
}

void XmlDocument::Adopt(_xmlNode* detached) {
    detached_.insert(detached);
}

void XmlDocument::FreeDetached() {
    // Collect first: freeing a detached subtree frees the detached nodes inside it.
    std::vector<xmlNode*> tops;
    for (xmlNode* n : detached_) {
        if (n->parent == nullptr) tops.push_back(n);
    }
    detached_.clear();
    for (xmlNode* n : tops) xmlFreeNode(n);
}

void XmlDocument::Replace(_xmlDoc* doc) {
    FreeDetached();
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = doc;
    if (doc_ != nullptr) doc_->_private = this;
}

bool XmlDocument::Parse(std::string_view text, const char* url, bool keepBlanks) {
    Replace(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    loadError_ = "";
    if (text.empty()) {
        loadError_ = "empty";
        return false;
    }
    if (text.size() > kMaxConfigFileBytes) {
        loadError_ = "larger than 4 MB";
        return false;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        loadError_ = "out of memory";
        return false;
    }
    ctxt->sax->internalSubset = RefuseDoctype;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), url, nullptr,
                                    kParseOptions);
    const bool entity =
        ctxt->errNo == XML_ERR_UNDECLARED_ENTITY || ctxt->errNo == XML_WAR_UNDECLARED_ENTITY;
    const bool doctype =
        ctxt->errNo == XML_ERR_USER_STOP ||
        (doc != nullptr && (doc->intSubset != nullptr || doc->extSubset != nullptr));
    bool ok = doc != nullptr && ctxt->wellFormed != 0 && ctxt->errNo == XML_ERR_OK && !doctype &&
              xmlDocGetRootElement(doc) != nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        loadError_ = doctype  ? "carries a DOCTYPE"
                     : entity ? "holds an entity reference"
                              : "not well-formed XML";
        if (doc != nullptr) xmlFreeDoc(doc);
        return false;
    }
    if (!keepBlanks) StripBlankText(doc);
    Replace(doc);
    return true;
}

bool XmlDocument::load(const std::string& path) {
    std::string text;
    switch (ReadWholeFile(path, text)) {
        case ReadResult::kOk:
            return Parse(text, path.c_str(), false);
        case ReadResult::kMissing:
            loadError_ = "missing";
            break;
        case ReadResult::kNotRegular:
            loadError_ = "not a regular file";
            break;
        case ReadResult::kTooBig:
            loadError_ = "larger than 4 MB";
            break;
        case ReadResult::kError:
            loadError_ = "unreadable";
            break;
    }
    Replace(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    return false;
}

std::string LoadFailureLine(std::string_view name, const XmlDocument& doc) {
    return std::string(name) + " does not load: " + doc.loadError() + ".";
}

bool XmlDocument::loadXML(std::string_view text) {
    return Parse(text, nullptr, false);
}

std::string XmlDocument::xml() const {
    if (doc_ == nullptr) return {};
    xmlChar* mem = nullptr;
    int size = 0;
    // An undeclared encoding is UTF-8; naming it keeps non-ASCII text as text.
    const char* enc = doc_->encoding != nullptr ? Chars(doc_->encoding) : "UTF-8";
    xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, enc, 1);
    if (mem == nullptr) return {};
    std::string out(Chars(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
    return out;
}

bool XmlDocument::save(const std::string& path) const {
    if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr) return false;
    std::string data = xml();
    if (data.empty()) return false;
    return WriteFileAtomic(path, data);
}

XmlNode XmlDocument::selectSingleNode(std::string_view query) const {
    std::string_view name = QueryName(query);
    if (name.empty() || doc_ == nullptr) return {};
    xmlNode* found = nullptr;
    ForEachElement(reinterpret_cast<xmlNode*>(doc_), [&](xmlNode* element) {
        if (QualifiedName(element) != name) return true;
        found = element;
        return false;
    });
    return XmlNode(found);
}

XmlNodeList XmlDocument::selectNodes(std::string_view query) const {
    std::string_view name = QueryName(query);
    std::vector<XmlNode> nodes;
    if (name.empty() || doc_ == nullptr) return {};
    ForEachElement(reinterpret_cast<xmlNode*>(doc_), [&](xmlNode* element) {
        if (QualifiedName(element) == name) nodes.push_back(XmlNode(element));
        return true;
    });
    return XmlNodeList(std::move(nodes));
}

XmlNode XmlDocument::documentElement() const {
    return XmlNode(doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr);
}

XmlNode XmlDocument::createElement(std::string_view name) {
    std::string n(name);
    if (doc_ == nullptr || n.empty() || n.find('\0') != std::string::npos ||
        xmlValidateName(reinterpret_cast<const xmlChar*>(n.c_str()), 0) != 0)
        return {};
    xmlNode* node =
        xmlNewDocNode(doc_, nullptr, reinterpret_cast<const xmlChar*>(n.c_str()), nullptr);
    if (node == nullptr) return {};
    Adopt(node);
    return XmlNode(node);
}

std::string XmlDocument::encoding() const {
    return doc_ != nullptr && doc_->encoding != nullptr ? Chars(doc_->encoding) : std::string();
}

}  // namespace zeb::config
