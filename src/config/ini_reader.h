// A reader of INI files with the rules of the Windows private-profile functions:
// section and key names compare without regard to case, names and values lose
// their surrounding blanks, a value enclosed in matching single or double quotes
// loses them, lines starting with ';' are comments, the first matching section
// and the first matching key in it win, and a missing file, section or key gives
// the default (with its trailing blanks removed).
#pragma once

#include <cstddef>
#include <string>

namespace zeb::config {

// Like GetPrivateProfileString with a buffer of size bytes: copies at most
// size - 1 characters and a NUL into buffer and returns the number of characters
// copied (size - 1 when the value was cut). A null section or key gives the default;
// a null default is the empty text. Nothing is copied when size is 0.
std::size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                              const char* defaultValue, char* buffer, std::size_t size);

class CIni {
  public:
    CIni() = default;
    virtual ~CIni() = default;

    // Clears the path and takes the given one (null leaves it empty).
    void SetPathName(const char* path);
    const std::string& GetPathName() const { return m_strPath; }

    // The value of key in section, or the default (empty for a null default).
    std::string GetString(const char* section, const char* key, const char* defaultValue) const;

  private:
    std::string m_strPath;
};

}  // namespace zeb::config
