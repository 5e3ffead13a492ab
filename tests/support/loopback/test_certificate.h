#pragma once

#include <string>

// A fresh self-signed certificate for 127.0.0.1 and localhost, with its key, as PEM files.
// Each one has its own key, so one never vouches for another.
struct TestCertificate {
  std::string certificateFile;
  std::string keyFile;
};

TestCertificate makeTestCertificate(const std::string& folder, const std::string& name);
