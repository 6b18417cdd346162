// The "Test" of the archive settings: one object written, read back and deleted, and the
// outcome in plain words.
#pragma once

#include <string>

#include "contracts/object_store.h"

namespace zeb::archive {

// A failed call of the object store as a sentence for people ("The archive refused the access
// key or the secret key (...)").
std::string PlainReason(const s3link::Status& status);

// Writes "<recorderId>/test/<unique name>", reads it back, compares and deletes it. Empty
// when all went well, else what failed, in plain words.
std::string CheckArchive(s3link::IObjectStore& store, const std::string& recorderId);

}  // namespace zeb::archive
