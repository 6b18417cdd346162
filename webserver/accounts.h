// The web interface's accounts: "<web server folder>/accounts", owner-only (0600), one line
// per account, "name:role:<password hash>" (MakePasswordHash), written through a temporary
// file and a rename. An older install's administrator password file ("admin.pw") is the
// account "admin" until the first change writes the accounts file (and removes it).
// Hashes never leave this class.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webserver/auth.h"

namespace zeb::web {

// The account first-use setup makes, and the one an older administrator password becomes.
inline constexpr char kFirstAdmin[] = "admin";
inline constexpr std::size_t kMaxAccountName = 32;

// 1 to kMaxAccountName letters, digits, ".", "_" or "-", the first a letter or digit.
bool IsAccountName(const std::string& name);

struct Account {
    std::string name;
    Role role = Role::Viewer;
};

class AccountStore {
  public:
    enum Result {
        kOk = 0,
        kBadName = -1,
        kBadPassword = -2,
        kExists = -3,
        kUnknown = -4,
        kLastAdmin = -5,
        kNotWritten = -6,
    };

    AccountStore(std::string file, std::string legacyAdminFile, int iterations);

    // No account yet: first use.
    bool Empty() const;
    std::vector<Account> List() const;
    // The account's role when the password is right. An unknown name costs a hash as well.
    std::optional<Role> Verify(const std::string& name, const std::string& password) const;
    // A new account; firstUseOnly: only while there is none (kExists otherwise).
    Result Add(const std::string& name, Role role, const std::string& password,
               bool firstUseOnly = false);
    Result SetPassword(const std::string& name, const std::string& password);
    // The last administrator keeps its role.
    Result SetRole(const std::string& name, Role role);
    // The last administrator stays.
    Result Remove(const std::string& name);

  private:
    struct Stored {
        Account account;
        std::string hash;
    };
    std::vector<Stored> Load() const;  // under mutex_
    bool Store(const std::vector<Stored>& accounts) const;
    static std::vector<Stored>::iterator Find(std::vector<Stored>& all, const std::string& name);
    static int Admins(const std::vector<Stored>& all);

    std::string file_;
    std::string legacyFile_;
    int iterations_;
    std::string dummyHash_;  // checked against for unknown names
    mutable std::mutex mutex_;
};

}  // namespace zeb::web
