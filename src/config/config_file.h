// A configuration file held as a document. The owner of each file derives from it
// and keeps the document to itself: its callers see typed entries only. Call from
// one thread per file.
#pragma once

#include <memory>
#include <string>

namespace zeb::config {

class XmlDocument;

class ConfigFile {
  public:
    ConfigFile();
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // Parses the file; false when it is missing or does not load (XmlDocument::load),
    // the document is then empty.
    bool Load(const std::string& path);
    // Writes the whole document to path (replaced atomically, mode 0600); false for
    // a document without a root element.
    bool Save(const std::string& path) const;

  protected:
    XmlDocument& Doc();
    const XmlDocument& Doc() const;

  private:
    // Tests reach the document itself through this.
    friend struct ConfigFileTestAccess;
    std::unique_ptr<XmlDocument> doc_;
};

}  // namespace zeb::config
