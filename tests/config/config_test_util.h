// A temporary application-data folder with the configuration files of one test.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// Appends ",name=value" (no comma first) to out when value is set.
template <typename T>
void DescribeField(std::string& out, const char* name, const std::optional<T>& value) {
    if (!value) return;
    if (!out.empty()) out += ',';
    out += std::string(name) + "=";
    if constexpr (std::is_same_v<T, int>) {
        out += std::to_string(*value);
    } else {
        out += *value;
    }
}

// A configuration file's owner loaded from text written to name in folder.
inline bool LoadText(const ConfigFolder& folder, const std::string& name, const std::string& xml,
                     config::ConfigFile& file) {
    folder.Write(name, xml);
    return file.Load(folder.Path(name));
}

// An owner's entries of the file name in folder written as xml, each as describe gives
// it, and the problem lines Entries gave; {"<does not load>"} when it does not load.
template <typename File, typename Describe>
std::pair<std::vector<std::string>, std::vector<std::string>> DescribedEntries(
    const ConfigFolder& folder, const std::string& name, const std::string& xml,
    Describe describe) {
    File file;
    if (!LoadText(folder, name, xml, file)) return {{"<does not load>"}, {}};
    std::vector<std::string> problems;
    std::vector<std::string> described;
    for (const auto& e : file.Entries(problems)) described.push_back(describe(e));
    return {described, problems};
}

// The file's owner saved to name in folder, then every element found by query in
// that file: its children as "Name=text" joined by ",", a child that is not an
// element as "#=text".
inline std::vector<std::string> SavedShapes(const ConfigFolder& folder, const std::string& name,
                                            const config::ConfigFile& file, const char* query) {
    std::vector<std::string> shapes;
    if (!file.Save(folder.Path(name))) return {"<not saved>"};
    config::XmlDocument doc;
    if (!doc.load(folder.Path(name))) return {"<does not load>"};
    for (const config::XmlNode& e : doc.selectNodes(query)) {
        std::string shape;
        for (const config::XmlNode& c : e.childNodes()) {
            if (!shape.empty()) shape += ',';
            shape += (c.isElement() ? c.baseName() : "#") + "=" + c.text();
        }
        shapes.push_back(shape);
    }
    return shapes;
}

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
