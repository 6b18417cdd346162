#include "webserver/accounts.h"

#include <algorithm>
#include <cstdio>

#include "webserver/command_text.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

constexpr std::size_t kMaxFile = 1u << 20;

bool ValidPassword(const std::string& password) {
    return password.size() >= kMinPasswordLength && password.size() <= kMaxPasswordLength;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool IsAccountName(const std::string& name) {
    if (name.empty() || name.size() > kMaxAccountName) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) return false;
    }
    return true;
}

AccountStore::AccountStore(std::string file, std::string legacyAdminFile, int iterations)
    : file_(std::move(file)),
      legacyFile_(std::move(legacyAdminFile)),
      iterations_(iterations),
      dummyHash_(MakePasswordHash(RandomHex(16), iterations)) {}

std::vector<AccountStore::Stored> AccountStore::Load() const {
    std::vector<Stored> all;
    std::string content;
    if (ReadRegularFile(file_, kMaxFile, &content)) {
        for (const std::string& line : Split(content, '\n')) {
            std::vector<std::string> parts = Split(Trimmed(line), ':');
            std::optional<Role> role = parts.size() == 3 ? ParseRole(parts[1]) : std::nullopt;
            if (role && IsAccountName(parts[0])) all.push_back({{parts[0], *role}, parts[2]});
        }
        return all;
    }
    if (ReadRegularFile(legacyFile_, 4096, &content) && !Trimmed(content).empty())
        all.push_back({{kFirstAdmin, Role::Admin}, Trimmed(content)});
    return all;
}

bool AccountStore::Store(const std::vector<Stored>& accounts) const {
    std::string content;
    for (const Stored& s : accounts)
        content += s.account.name + ":" + RoleName(s.account.role) + ":" + s.hash + "\n";
    if (!WriteFileAtomic(file_, content)) return false;
    // The accounts file now holds the first administrator's hash.
    std::remove(legacyFile_.c_str());
    return true;
}

std::vector<AccountStore::Stored>::iterator AccountStore::Find(std::vector<Stored>& all,
                                                               const std::string& name) {
    return std::find_if(all.begin(), all.end(),
                        [&](const Stored& s) { return s.account.name == name; });
}

int AccountStore::Admins(const std::vector<Stored>& all) {
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [](const Stored& s) { return s.account.role == Role::Admin; }));
}

bool AccountStore::Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An accounts file that lost its lines does not open first-use setup again.
    std::string content;
    if (ReadRegularFile(file_, kMaxFile, &content) && !content.empty()) return false;
    return Load().empty();
}

std::vector<Account> AccountStore::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Account> out;
    for (const Stored& s : Load()) out.push_back(s.account);
    return out;
}

std::optional<Role> AccountStore::Verify(const std::string& name,
                                         const std::string& password) const {
    std::optional<Stored> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Stored> all = Load();
        if (auto it = Find(all, name); it != all.end()) found = *it;
    }
    // The slow check runs outside the lock, for an unknown name against a hash of nothing.
    const bool match = CheckPasswordHash(password, found ? found->hash : dummyHash_);
    if (!found || !match) return std::nullopt;
    return found->account.role;
}

AccountStore::Result AccountStore::Add(const std::string& name, Role role,
                                       const std::string& password, bool firstUseOnly) {
    if (!IsAccountName(name)) return kBadName;
    if (!ValidPassword(password)) return kBadPassword;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Stored> all = Load();
    if ((firstUseOnly && !all.empty()) || Find(all, name) != all.end()) return kExists;
    std::string hash = MakePasswordHash(password, iterations_);
    if (hash.empty()) return kNotWritten;
    all.push_back({{name, role}, hash});
    return Store(all) ? kOk : kNotWritten;
}

AccountStore::Result AccountStore::SetPassword(const std::string& name,
                                               const std::string& password) {
    if (!ValidPassword(password)) return kBadPassword;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Stored> all = Load();
    auto it = Find(all, name);
    if (it == all.end()) return kUnknown;
    it->hash = MakePasswordHash(password, iterations_);
    if (it->hash.empty()) return kNotWritten;
    return Store(all) ? kOk : kNotWritten;
}

AccountStore::Result AccountStore::SetRole(const std::string& name, Role role) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Stored> all = Load();
    auto it = Find(all, name);
    if (it == all.end()) return kUnknown;
    if (it->account.role == role) return kOk;
    if (it->account.role == Role::Admin && Admins(all) == 1) return kLastAdmin;
    it->account.role = role;
    return Store(all) ? kOk : kNotWritten;
}

AccountStore::Result AccountStore::Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Stored> all = Load();
    auto it = Find(all, name);
    if (it == all.end()) return kUnknown;
    if (it->account.role == Role::Admin && Admins(all) == 1) return kLastAdmin;
    all.erase(it);
    return Store(all) ? kOk : kNotWritten;
}

}  // namespace zeb::web
