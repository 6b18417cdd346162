// A temporary application-data folder with the configuration files of one test.
#pragma once

#include <sys/stat.h>

#include <string>

#include "config/config_file.h"
#include "config/config_paths.h"
#include "config/web_files.h"
#include "config/xml_document.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace zeb::config {

// The document behind an owner of a configuration file.
struct ConfigFileTestAccess {
    static XmlDocument& Dom(ConfigFile& file) { return *file.doc_; }
};

}  // namespace zeb::config

namespace zeb::test {

class ConfigFolder {
  public:
    ConfigFolder() { platform::CreateFolderPath(config::XmlFolder(dir_.path())); }
    const std::string& base() const { return dir_.path(); }
    std::string Path(const std::string& name) const { return config::XmlFilePath(base(), name); }
    void Write(const std::string& name, const std::string& content) const {
        WriteFile(Path(name), content);
    }
    std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
    // The shipped defaults, as start-up lays them down.
    void InstallDefaults() const {
        config::InstallDefaultWebFiles(ZEB_DEFAULT_WEB_DIR, base(), nullptr);
    }

  private:
    TempDir dir_;
};

inline std::string TestData(const std::string& name) {
    return std::string(ZEB_CONFIG_TEST_DATA) + "/" + name;
}

inline unsigned FileMode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The real stylesheet of the web files.
inline std::string IndentXsl() {
    return ReadFile(std::string(ZEB_DEFAULT_WEB_DIR) + "/IndentXML.xsl");
}

}  // namespace zeb::test
