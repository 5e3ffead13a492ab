#pragma once

#include <memory>
#include <string>

#include "server/staff/staff_store.h"
#include "server/staff/staff_store_options.h"

// The staff store where --database puts it: in the PostgreSQL database at `database` when it is
// given, shared by every server that names it; else the data folder's SQLite file.
namespace StaffStores {

// Raises StaffStoreError when the store cannot be opened.
std::unique_ptr<StaffStore> open(const std::string& dataFolder, const std::string& database,
                                 StaffStoreOptions options = {});

}  // namespace StaffStores
