// Files below the Web/ folder: resolving a request path to a file that lies
// inside the folder (no "..", no hidden names, no symlink leading out, no
// folders), reading it, and installing the shipped browser client.
#pragma once

#include <string>

namespace zeb::web {

enum class FileStatus { Ok, NotFound, Forbidden };

struct ResolvedFile {
    FileStatus status = FileStatus::NotFound;
    std::string path;  // real path of the file when Ok
};

// urlPath: the decoded request path ("/client/app.js"). The file must be a
// regular file whose real path lies below the real path of root.
ResolvedFile ResolveWebFile(const std::string& root, const std::string& urlPath);

// Whole content of a regular file of at most maxBytes; false otherwise.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* content);

// Writes a file owner-only through a temporary file and a rename.
bool WriteFileAtomic(const std::string& path, const std::string& content);

// MIME type by file extension.
const char* ContentTypeFor(const std::string& path);

// Copies every regular file below from into to (same relative paths) when it
// is missing there or differs; folders are created owner-only. Symlinks in
// from are skipped. Returns the number of files written, or -1 on an error.
int InstallClientFiles(const std::string& from, const std::string& to);

}  // namespace zeb::web
