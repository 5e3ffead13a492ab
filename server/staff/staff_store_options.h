#pragma once

#include <chrono>

#include "server/staff/staff_secrets.h"

// The bounds every staff store keeps, whichever engine holds it.
struct StaffStoreOptions {
  // A desk left open in a browser stops being a way in after a coffee break's worth of idling;
  // someone working through tickets renews it with every page.
  std::chrono::seconds idleTimeout = std::chrono::minutes(30);
  // A stolen cookie stops working within a working day even if it is kept busy.
  std::chrono::seconds absoluteLifetime = std::chrono::hours(12);
  // Failed sign-ins counted per account and per address within one window; at the limit, the
  // next sign-in is refused until the window has passed. Five lets a person mistype a few
  // times; twenty per address lets a shared office's staff do the same together.
  std::chrono::seconds throttleWindow = std::chrono::minutes(15);
  int failuresPerAccount = 5;
  int failuresPerAddress = 20;
  StaffSecrets::PasswordCost passwordCost = StaffSecrets::interactiveCost();
};
