#include "webserver/xml_files.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "platform/text_rules.h"
#include "webserver/command_text.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

constexpr std::size_t kMaxXmlBytes = 4u << 20;
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr std::size_t kMaxBackupFiles = 32;

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc ParseMemory(const std::string& text) {
    if (text.size() > kMaxXmlBytes) return nullptr;
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "config.xml", nullptr,
                             kParseOptions));
}

Doc ParseFile(const std::string& path) {
    std::string text;
    if (!ReadRegularFile(path, kMaxXmlBytes, &text)) return nullptr;
    return ParseMemory(text);
}

std::string Name(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

std::string Text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

void ForEachElement(xmlNode* node, const std::function<void(xmlNode*)>& fn) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        fn(n);
        ForEachElement(n->children, fn);
    }
}

Entry ChildTexts(const xmlNode* element) {
    Entry entry;
    for (xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) entry.emplace(Name(c), Text(c));
    return entry;
}

// True when the element holds text only (no child elements).
bool IsLeaf(const xmlNode* element) {
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return false;
    return true;
}

// Sets the element's text literally (no entity parsing).
void SetText(xmlNode* element, const std::string& text) {
    xmlNodeSetContent(element, nullptr);
    xmlNodeAddContent(element, BAD_CAST text.c_str());
}

// Empties every password element (and with accountNames every user name) and takes the
// credentials out of every URL an element holds (a camera address "rtsp://user:pw@host/..."
// loses "user:pw@").
void RemoveSecrets(xmlDoc* doc, bool accountNames = false) {
    ForEachElement(xmlDocGetRootElement(doc), [accountNames](xmlNode* n) {
        if (IsPasswordField(Name(n)) ||
            (accountNames && (Name(n) == "UserID" || Name(n) == "DDNSID"))) {
            xmlNodeSetContent(n, BAD_CAST "");
        } else if (IsLeaf(n)) {
            platform::UrlCredentials split = platform::SplitUrlCredentials(Text(n));
            if (split.found) SetText(n, split.url);
        }
    });
}

// An entry's camera address as it is kept: without credentials.
std::string AddressOf(const Entry& entry) {
    auto it = entry.find("CamAddr");
    return it == entry.end() ? "" : platform::SplitUrlCredentials(it->second).url;
}

// A field of a stored entry as the recorder keeps it, for an empty field of a
// restored one: an address that still carries credentials (a file of an older
// version) gives them to "UserPW" and to an empty "UserID". nullopt: nothing to take.
std::optional<std::string> StoredValue(const Entry& stored, const std::string& field) {
    auto text = [&](const std::string& key) -> std::optional<std::string> {
        auto it = stored.find(key);
        return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::string address = text("CamAddr").value_or(""), user = text("UserID").value_or(""),
                password = text("UserPW").value_or("");
    const bool moved = platform::MoveUrlCredentials(address, user, password);
    if (field == "UserID") return moved && !user.empty() ? std::optional(user) : std::nullopt;
    if (field == "UserPW" && moved) return password;
    return text(field);
}

std::optional<std::string> Dump(xmlDoc* doc) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
    if (!mem) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
    return out;
}

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

// Empty passwords (and user names, see StoredValue) of a restored document take
// the values stored now for the same entry: same element name, same "ChNo" text
// and the same address (without credentials).
void FillStoredPasswords(xmlDoc* doc, const std::string& currentPath) {
    std::map<std::string, std::vector<Entry>> current;
    ForEachElement(xmlDocGetRootElement(doc), [&](xmlNode* n) {
        const bool credential = IsPasswordField(Name(n)) || Name(n) == "UserID";
        if (!credential || !Text(n).empty() || !n->parent) return;
        const Entry mine = ChildTexts(n->parent);
        std::string parentName = Name(n->parent);
        if (!current.count(parentName))
            current[parentName] =
                ReadEntries(currentPath, parentName).value_or(std::vector<Entry>{});
        for (const Entry& stored : current[parentName]) {
            auto same = [&](const char* key) {
                auto a = mine.find(key), b = stored.find(key);
                return (a == mine.end() ? "" : a->second) == (b == stored.end() ? "" : b->second);
            };
            if (same("ChNo") && AddressOf(mine) == AddressOf(stored)) {
                if (const auto value = StoredValue(stored, Name(n))) SetText(n, *value);
                break;
            }
        }
    });
}

// The text of the first element of that name in element's tree; nullopt when none.
std::optional<std::string> FirstText(xmlNode* element, const std::string& name) {
    std::optional<std::string> found;
    ForEachElement(element, [&](xmlNode* n) {
        if (!found && Name(n) == name) found = Text(n);
    });
    return found;
}

// A restored setting by name: its text, or nullopt when the file lacks it.
using Lookup = std::function<std::optional<std::string>(const char*)>;

// Text of a restored setting; one the file lacks is not read by the recorder and
// so checked as the valid stand-in.
std::string TextOf(const Lookup& find, const char* key, const char* missing = "") {
    return find(key).value_or(missing);
}

int NumberOf(const Lookup& find, const char* key, int missing) {
    std::optional<std::string> text = find(key);
    return text ? ParseInt(*text, -1, 1 << 30).value_or(-1) : missing;
}

std::string SystemSettingsError(const Lookup& find) {
    SystemFields f;
    f.webPort = NumberOf(find, "WebPort", 1);
    f.remotePort = NumberOf(find, "RemotePort", 1);
    f.ddnsEn = NumberOf(find, "DDNSEn", 0);
    f.ddnsName = TextOf(find, "DDNSName");
    f.ddnsID = TextOf(find, "DDNSID");
    f.ddnsPW = TextOf(find, "DDNSPW");
    return BuildSystemCommand(f).error;
}

std::string DeviceSettingsError(const Lookup& find) {
    DeviceFields f;
    f.mode = 2;
    f.chNo = NumberOf(find, "ChNo", 1);
    f.camPort = NumberOf(find, "CamPort", 1);
    f.camName = TextOf(find, "CamName");
    f.camAddr = TextOf(find, "CamAddr", "-");
    f.camDesc = TextOf(find, "CamDesc");
    f.camManufacture = TextOf(find, "CamManufacture");
    f.camModel = TextOf(find, "CamModel");
    f.streamMethod = TextOf(find, "CamProtocol");
    f.streamCodec = TextOf(find, "CamVideoType");
    f.userID = TextOf(find, "UserID");
    f.userPW = TextOf(find, "UserPW");
    return BuildDeviceCommand(f).error;
}

// Why the API would refuse the settings of a restored file, or "": system.xml's
// go through the checks of a system command, each camera of device.xml through
// those of a device change.
std::string RestoredSettingsError(const std::string& name, xmlNode* element) {
    if (name == "system.xml")
        return SystemSettingsError([&](const char* key) { return FirstText(element, key); });
    if (name != "device.xml") return {};
    std::string error;
    ForEachElement(element, [&](xmlNode* n) {
        if (!error.empty() || Name(n) != "device") return;
        const Entry entry = ChildTexts(n);
        error = DeviceSettingsError([&](const char* key) -> std::optional<std::string> {
            auto it = entry.find(key);
            return it == entry.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    });
    return error;
}

// True when the tree holds an entity reference (left unexpanded by the parser).
bool HasEntityReference(xmlNode* node) {
    for (xmlNode* n = node; n; n = n->next)
        if (n->type == XML_ENTITY_REF_NODE || HasEntityReference(n->children)) return true;
    return false;
}

}  // namespace

bool IsConfigFileName(const std::string& name) {
    if (name.size() < 5 || name.size() > 68 || name.compare(name.size() - 4, 4, ".xml") != 0)
        return false;
    for (std::size_t i = 0; i + 4 < name.size(); ++i) {
        char c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> SanitizedXmlFile(const std::string& path, bool withoutUserNames) {
    Doc doc = ParseFile(path);
    if (!doc) return std::nullopt;
    RemoveSecrets(doc.get(), withoutUserNames);
    return Dump(doc.get());
}

std::optional<std::vector<Entry>> ReadEntries(const std::string& path,
                                              const std::string& entryName) {
    Doc doc = ParseFile(path);
    if (!doc) return std::nullopt;
    std::vector<Entry> entries;
    ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* n) {
        if (Name(n) == entryName) entries.push_back(ChildTexts(n));
    });
    return entries;
}

std::optional<std::string> FirstElementText(const std::string& path, const std::string& name) {
    Doc doc = ParseFile(path);
    if (!doc) return std::nullopt;
    return FirstText(xmlDocGetRootElement(doc.get()), name);
}

std::optional<std::string> BuildBackup(const std::string& xmlFolder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(xmlFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsConfigFileName(name) && it->is_regular_file(ec) && !it->is_symlink(ec))
            names.push_back(name);
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    Doc out(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* root = xmlNewNode(nullptr, BAD_CAST "zebnvrbackup");
    xmlDocSetRootElement(out.get(), root);
    xmlNewProp(root, BAD_CAST "version", BAD_CAST "1");
    for (const std::string& name : names) {
        Doc doc = ParseFile(xmlFolder + "/" + name);
        if (!doc || !xmlDocGetRootElement(doc.get())) continue;  // a broken file is left out
        RemoveSecrets(doc.get());
        xmlNode* file = xmlNewChild(root, nullptr, BAD_CAST "file", nullptr);
        xmlNewProp(file, BAD_CAST "name", BAD_CAST name.c_str());
        xmlAddChild(file, xmlDocCopyNode(xmlDocGetRootElement(doc.get()), out.get(), 1));
    }
    return Dump(out.get());
}

int UnpackBackup(const std::string& backup, const std::string& outFolder,
                 const std::string& currentXmlFolder, std::string* error) {
    namespace fs = std::filesystem;
    Doc doc = ParseMemory(backup);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root && (doc->intSubset || doc->extSubset || HasEntityReference(root))) {
        *error = "The backup carries a DOCTYPE or an entity reference; it is refused.";
        return -1;
    }
    if (!root || Name(root) != "zebnvrbackup") {
        *error = "The file is not a configuration backup of this recorder.";
        return -1;
    }
    struct Item {
        std::string name;
        xmlNode* element;
    };
    std::vector<Item> items;
    std::set<std::string> seen;
    for (xmlNode* f = root->children; f; f = f->next) {
        if (f->type != XML_ELEMENT_NODE) continue;
        std::string name = Attribute(f, "name");
        xmlNode* element = nullptr;
        int elements = 0;
        for (xmlNode* c = f->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) {
                element = c;
                ++elements;
            }
        if (Name(f) != "file" || !IsConfigFileName(name) || !seen.insert(name).second ||
            elements != 1 || items.size() >= kMaxBackupFiles) {
            *error = "The backup holds an unexpected entry (\"" + name.substr(0, 80) + "\").";
            return -1;
        }
        if (const std::string bad = RestoredSettingsError(name, element); !bad.empty()) {
            *error = name + " is refused: " + bad;
            return -1;
        }
        items.push_back({name, element});
    }
    std::error_code ec;
    fs::create_directories(outFolder, ec);
    fs::permissions(outFolder, fs::perms::owner_all, ec);
    for (auto it = fs::directory_iterator(outFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".xml") fs::remove(it->path(), ec);
    for (const Item& item : items) {
        Doc file(xmlNewDoc(BAD_CAST "1.0"));
        xmlDocSetRootElement(file.get(), xmlDocCopyNode(item.element, file.get(), 1));
        FillStoredPasswords(file.get(), currentXmlFolder + "/" + item.name);
        std::optional<std::string> text = Dump(file.get());
        if (!text || !WriteFileAtomic(outFolder + "/" + item.name, *text)) {
            *error = "Could not write " + item.name + " for the restore.";
            return -2;
        }
    }
    return 0;
}

}  // namespace zeb::web
