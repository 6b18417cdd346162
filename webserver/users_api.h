// The web interface's accounts for administrators: the list (names and roles only), add,
// change of role, password reset and removal. A changed or removed account's sessions end;
// every change and refusal is in the audit log with the administrator who asked.
#pragma once

#include <string>

#include "webserver/accounts.h"
#include "webserver/auth.h"
#include "webserver/httplib_fwd.h"

namespace zeb::web {

class UsersApi {
  public:
    UsersApi(AccountStore& accounts, SessionTable& sessions, AuditLog& audit)
        : accounts_(accounts), sessions_(sessions), audit_(audit) {}

    // GET /api/users
    void HandleList(const Session& by, httplib::Response& res) const;
    // POST /api/users/add: name, role, password (and repeat, when given, the same)
    void HandleAdd(const Session& by, const httplib::Request& req, httplib::Response& res);
    // POST /api/users/role: name, role
    void HandleRole(const Session& by, const httplib::Request& req, httplib::Response& res);
    // POST /api/users/password: name, password (and repeat)
    void HandleReset(const Session& by, const httplib::Request& req, httplib::Response& res);
    // POST /api/users/remove: name
    void HandleRemove(const Session& by, const httplib::Request& req, httplib::Response& res);

  private:
    // Answers a store result: the list on success, else the refusal in words (audited).
    void Answer(AccountStore::Result result, const Session& by, const httplib::Request& req,
                const std::string& event, httplib::Response& res);

    AccountStore& accounts_;
    SessionTable& sessions_;
    AuditLog& audit_;
};

}  // namespace zeb::web
