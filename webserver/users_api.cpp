#include "webserver/users_api.h"

#include <httplib.h>

#include "webserver/json_answer.h"

namespace zeb::web {
namespace {

// The name of a request for the audit log: itself when valid, else a mark.
std::string AuditName(const std::string& name) {
    return IsAccountName(name) ? name : "(invalid name)";
}

bool RepeatDiffers(const httplib::Request& req) {
    return req.has_param("repeat") &&
           req.get_param_value("repeat") != req.get_param_value("password");
}

// The request's role; nullopt with a 400 written.
std::optional<Role> RoleOf(const httplib::Request& req, httplib::Response& res) {
    std::optional<Role> role = ParseRole(req.get_param_value("role"));
    if (!role) SendError(res, 400, "The role must be admin or viewer.");
    return role;
}

}  // namespace

void UsersApi::HandleList(const Session& by, httplib::Response& res) const {
    std::string list;
    for (const Account& a : accounts_.List())
        list += std::string(list.empty() ? "" : ",") + "{\"name\":" + platform::JsonString(a.name) +
                ",\"role\":\"" + RoleName(a.role) + "\"}";
    SendJson(res, 200,
             "{\"ok\":true,\"users\":[" + list + "],\"me\":" + platform::JsonString(by.user) + "}");
}

void UsersApi::Answer(AccountStore::Result result, const Session& by, const httplib::Request& req,
                      const std::string& event, httplib::Response& res) {
    const std::string who = " by " + by.user;
    if (result == AccountStore::kOk) {
        audit_.Write(req.remote_addr, event + who);
        sessions_.RemoveUser(req.get_param_value("name"));
        HandleList(by, res);
        return;
    }
    audit_.Write(req.remote_addr, event + " refused" + who);
    switch (result) {
        case AccountStore::kBadName:
            SendError(res, 400,
                      "The user name must have 1 to " + std::to_string(kMaxAccountName) +
                          " characters: letters, digits, '.', '_' or '-', starting with a letter "
                          "or digit.");
            return;
        case AccountStore::kBadPassword:
            SendError(res, 400, "The password must have 8 to 256 characters.");
            return;
        case AccountStore::kExists:
            SendError(res, 409, "An account of that name exists already.");
            return;
        case AccountStore::kUnknown:
            SendError(res, 404, "No such account.");
            return;
        case AccountStore::kLastAdmin:
            SendError(res, 409,
                      "The last administrator account cannot be removed or made a viewer.");
            return;
        default:
            SendError(res, 500, "The accounts could not be stored.");
            return;
    }
}

void UsersApi::HandleAdd(const Session& by, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    std::optional<Role> role = RoleOf(req, res);
    if (!role) return;
    if (RepeatDiffers(req)) {
        SendError(res, 400, "The two passwords differ.");
        return;
    }
    const std::string event = "account added: " + AuditName(name) + " (" + RoleName(*role) + ")";
    Answer(accounts_.Add(name, *role, req.get_param_value("password")), by, req, event, res);
}

void UsersApi::HandleRole(const Session& by, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    std::optional<Role> role = RoleOf(req, res);
    if (!role) return;
    Answer(accounts_.SetRole(name, *role), by, req,
           "account role changed: " + AuditName(name) + " to " + RoleName(*role), res);
}

void UsersApi::HandleReset(const Session& by, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    if (RepeatDiffers(req)) {
        SendError(res, 400, "The two passwords differ.");
        return;
    }
    Answer(accounts_.SetPassword(name, req.get_param_value("password")), by, req,
           "account password reset: " + AuditName(name), res);
}

void UsersApi::HandleRemove(const Session& by, const httplib::Request& req,
                            httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    Answer(accounts_.Remove(name), by, req, "account removed: " + AuditName(name), res);
}

}  // namespace zeb::web
