// The DOM layer of the configuration files: a document and node handles with the
// operations the handlers use, on libxml2 and libxslt.
//
// Parsing never loads external entities, DTDs or anything over the network: a
// document that carries a DOCTYPE is refused. A file is read in the encoding its
// declaration names and written back in that encoding. Whitespace-only text
// between elements is dropped on load, so children are counted and addressed as
// the files' authors see them.
//
// Node handles point into their document; they stay valid until that document is
// loaded again, replaced by a transformation, or destroyed. Call from one thread
// per document.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace zeb::config {

class XmlDocument;
class XmlNodeList;

class XmlNode {
  public:
    XmlNode() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const XmlNode& other) const { return node_ == other.node_; }

    bool isElement() const;
    // Element name without prefix; "" for anything that is not an element.
    std::string baseName() const;
    // Concatenated text content (of an element: of all its descendants).
    std::string text() const;
    // Replaces the element's content with one text node. Text that is not valid
    // UTF-8, and characters XML does not allow, become U+FFFD.
    bool setText(std::string_view text);
    // Parent node (the document node for the root element), or none.
    XmlNode parentNode() const;
    // Ordered children: elements, text, CDATA, comments, processing instructions.
    XmlNodeList childNodes() const;
    // Adds child as the last child (moving it when it is already in the tree).
    // Fails for a node of another document, or one that contains this node.
    bool appendChild(XmlNode child);
    // Detaches child when it is a child of this node.
    bool removeChild(XmlNode child);

  private:
    friend class XmlDocument;
    explicit XmlNode(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
};

class XmlNodeList {
  public:
    XmlNodeList() = default;
    explicit XmlNodeList(std::vector<XmlNode> nodes) : nodes_(std::move(nodes)) {}
    std::size_t length() const { return nodes_.size(); }
    // The node at index, or none when index is out of range.
    XmlNode item(std::size_t index) const {
        return index < nodes_.size() ? nodes_[index] : XmlNode();
    }
    auto begin() const { return nodes_.begin(); }
    auto end() const { return nodes_.end(); }

  private:
    std::vector<XmlNode> nodes_;
};

class XmlDocument {
  public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses the file synchronously. False when it is missing, not a regular file,
    // empty, larger than the cap, not well-formed, or carries a DOCTYPE; the
    // document is then empty.
    bool load(const std::string& path);
    // Parses text the same way (the base for relative references is none).
    bool loadXML(std::string_view text);
    // Writes the whole document to path in its encoding, replacing the file
    // atomically with mode 0600. Fails (and leaves the file) for a document
    // without a root element.
    bool save(const std::string& path) const;

    // Queries of the form "//name": the first / every element of that name, in
    // document order. Any other form of query gives none.
    XmlNode selectSingleNode(std::string_view query) const;
    XmlNodeList selectNodes(std::string_view query) const;

    XmlNode documentElement() const;
    // A new element of this document, not yet in the tree; none for an invalid name.
    XmlNode createElement(std::string_view name);

    // Applies the XSL stylesheet to this document and puts the serialised output,
    // parsed again, into target (which may be this document). The target keeps
    // this document's encoding. The stylesheet may not read or write files, create
    // folders or use the network. False on any failure; target is then unchanged.
    bool transformNodeToObject(const XmlDocument& stylesheet, XmlDocument& target) const;

    // Why the last load or loadXML failed ("missing", "not well-formed XML", ...);
    // "" after a successful one.
    const char* loadError() const { return loadError_; }

    // Encoding named by the XML declaration of the last load ("" when none).
    std::string encoding() const;
    // Whole document serialised in its encoding (as save writes it).
    std::string xml() const;

  private:
    friend class XmlNode;
    bool Parse(std::string_view text, const char* url, bool keepBlanks);
    void Replace(_xmlDoc* doc);
    void Adopt(_xmlNode* detached);
    void FreeDetached();

    _xmlDoc* doc_ = nullptr;
    const char* loadError_ = "";
    // Created or removed nodes that are not in the tree; freed with the document.
    std::set<_xmlNode*> detached_;
};

// The log line of a configuration file that did not load into doc:
// "<name> does not load: <reason>."
std::string LoadFailureLine(std::string_view name, const XmlDocument& doc);

}  // namespace zeb::config
