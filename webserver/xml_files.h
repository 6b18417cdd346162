// Reading the configuration files for the web server: the XML as served to the
// browser (stored passwords emptied, credentials taken out of URLs), single values the server
// needs, and the backup bundle of all configuration files. Parsing never loads external entities,
// DTDs or anything from the network.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeb::web {

// The file's XML with the text of every password element (IsPasswordField) emptied and the
// user information of every URL an element holds removed ("rtsp://user:pw@cam/x" becomes
// "rtsp://cam/x"); withoutUserNames also empties the user names of cameras and dynamic DNS
// (UserID, DDNSID), for a viewer; nullopt when it cannot be read or is not well-formed.
std::optional<std::string> SanitizedXmlFile(const std::string& path, bool withoutUserNames = false);

using Entry =
    std::map<std::string, std::string>;  // child element name -> text (first of each name)
// Every element named entryName (anywhere) with its child elements' texts.
std::optional<std::vector<Entry>> ReadEntries(const std::string& path,
                                              const std::string& entryName);
// Text of the first element of that name anywhere in the file.
std::optional<std::string> FirstElementText(const std::string& path, const std::string& name);

// The XML files of folder (names like "device.xml"), each file's document
// element inside <file name="…"> of one <zebnvrbackup> document; passwords emptied and URL
// credentials removed as in SanitizedXmlFile.
std::optional<std::string> BuildBackup(const std::string& xmlFolder);

// Writes the files of a backup into outFolder (emptied of *.xml first). A
// password left empty in the backup takes the value stored now in
// currentXmlFolder for the same camera (channel and address without credentials;
// a stored address that still carries a password gives that one) or account.
// Nothing is written when the backup carries a DOCTYPE or an entity reference,
// or when a file's settings would be refused by the API (system.xml as a system
// command). 0 done; -1 not a backup, an unsafe or duplicate file name, or refused
// as above; -2 a write failed.
int UnpackBackup(const std::string& backup, const std::string& outFolder,
                 const std::string& currentXmlFolder, std::string* error);

// True for names like "device.xml": letters, digits, "-" and "_", then ".xml".
bool IsConfigFileName(const std::string& name);

}  // namespace zeb::web
