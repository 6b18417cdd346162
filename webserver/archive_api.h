// The archive settings for the web client: read without the secret key (only whether it is
// set), saved into the recorder's archive.conf (mode 0600), which the recorder reads again
// within seconds, and the Test of a bucket with the form's settings.
#pragma once

#include <string>

#include "webserver/httplib_fwd.h"

namespace zeb::web {

// GET /api/archive: the settings and the recorder's id (nvrFolder holds both files).
void HandleArchiveGet(const std::string& nvrFolder, httplib::Response& res);
// POST /api/archive: every field of the form; an empty secret keeps the stored one,
// secretKeyClear=1 removes it.
void HandleArchiveSet(const std::string& nvrFolder, const httplib::Request& req,
                      httplib::Response& res);
// POST /api/archive/test: the form's settings (the stored secret when its field is empty):
// one object written, read back and deleted; {"ok":true,"passed":..,"answer":".."}.
void HandleArchiveTest(const std::string& nvrFolder, const httplib::Request& req,
                       httplib::Response& res);

}  // namespace zeb::web
