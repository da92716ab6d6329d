#pragma once
// A self-signed certificate for 127.0.0.1, made with the openssl tool, for
// local TLS servers in tests.
#include <filesystem>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace beaconry::testing {

struct TestCertificate {
  TempDir dir;
  std::filesystem::path cert = dir / "cert.pem";
  std::filesystem::path key = dir / "key.pem";
  bool made = false;
  TestCertificate() {
    const ProcessOutcome outcome =
        run_with_input({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key.string(), "-out", cert.string()},
                       "");
    made = outcome.started && outcome.exit_code == 0;
  }
};

}  // namespace beaconry::testing
