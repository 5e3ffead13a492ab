#pragma once

#include <memory>

#include "server/object_store/archive_storage.h"
#include "server/object_store/s3_settings.h"

// The archives in an S3-compatible object store, under the settings' bucket and prefix. Every
// request is signed by libcurl's own AWS Signature Version 4 and sent path-style to the
// endpoint; the keys are never logged, and no failure's reason holds them.
std::unique_ptr<ArchiveStorage> s3Storage(S3Settings settings);
