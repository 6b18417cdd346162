// The notification settings for the web client: read without the MQTT password and the webhook
// secret (only whether they are set), and saved into the recorder's notify.conf (mode 0600),
// which the recorder reads again within seconds.
#pragma once

#include <string>

#include "webserver/httplib_fwd.h"

namespace zeb::web {

// GET /api/notify
void HandleNotifyGet(const std::string& settingsPath, httplib::Response& res);
// POST /api/notify: every field of the form; an empty password or secret keeps the stored
// one, mqttPasswordClear=1 / webhookSecretClear=1 removes it.
void HandleNotifySet(const std::string& settingsPath, const httplib::Request& req,
                     httplib::Response& res);

}  // namespace zeb::web
