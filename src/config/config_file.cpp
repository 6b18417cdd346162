#include "config/config_file.h"

#include "config/xml_document.h"

namespace zeb::config {

ConfigFile::ConfigFile() : doc_(std::make_unique<XmlDocument>()) {}

ConfigFile::~ConfigFile() = default;

bool ConfigFile::Load(const std::string& path) {
    return doc_->load(path);
}

bool ConfigFile::Save(const std::string& path) const {
    return doc_->save(path);
}

XmlDocument& ConfigFile::Doc() {
    return *doc_;
}

const XmlDocument& ConfigFile::Doc() const {
    return *doc_;
}

}  // namespace zeb::config
