#include "server/postgres/sweep_lock.h"

namespace {

// Beside the migrations' lock (…01): "QORVEL", 2.
constexpr std::int64_t kRetentionLock = 0x51'4F'52'56'45'4C'00'02;

}  // namespace

std::unique_ptr<PostgresSweepLock> PostgresSweepLock::tryTake(const std::string& url) {
  auto lock = std::make_unique<PostgresSweepLock>(url);
  const Postgres::Result taken = lock->connection_.execute(
      "SELECT pg_try_advisory_lock($1)", Postgres::Params().integer(kRetentionLock));
  if (taken.rows() != 1 || taken.text(0, 0) != "t") return nullptr;
  return lock;
}
