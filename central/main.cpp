// orvane-central: the server a church network runs for its stations.
#include <cstdlib>
#include <iostream>
#include <string>

#include "central_crypto.h"
#include "central_server.h"

namespace {

void usage() {
  std::cout
      << "Usage: orvane-central --data DIR [options]\n"
         "  --listen ADDRESS          address to listen on (default 127.0.0.1)\n"
         "  --port N                  port (default 38790; 0: any free port)\n"
         "  --threads N               threads running the event loop (default 1)\n"
         "  --web DIR                 the admin page's folder, served at /admin/\n"
         "  --tls-cert FILE --tls-key FILE   serve HTTPS and WSS\n"
         "  --facebook-app-id ID      the deployment's Meta app, for the Facebook relay\n"
         "  --facebook-config-id ID   its Facebook Login configuration\n"
         "  --facebook-secret-file F  its app secret (mode 0600); or the environment\n"
         "                            variable ORVANE_CENTRAL_FACEBOOK_SECRET\n"
         "  --graph-url URL           Graph API root (default https://graph.facebook.com)\n"
         "  --release-key KEY         Base64 Ed25519 public key uploads must verify (repeatable)\n"
         "  --max-upload BYTES        largest release upload (default 256 MiB)\n"
         "  --new-token LABEL         create a deployment client token, print it, and exit\n"
         "On the first start it prints a generated admin password once; the\n"
         "environment variable ORVANE_CENTRAL_ADMIN_PASSWORD sets it instead.\n";
}

}  // namespace

// Reads the options, checks them as a whole, then opens the store and either creates one token or
// runs the server. Exit status 2 means a usage or configuration error, 1 a failure while opening
// or running, and 0 a normal end. A repeated option overwrites its earlier value, except
// --release-key, which adds to the list.
int main(int argc, char** argv) {
  beaconry::central::CentralConfig config;
  std::string secret_file;
  std::string new_token;
  bool new_token_wanted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. It exits by itself when no argument is left, which is why the callers check nothing.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "orvane-central: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // The std::sto... conversions throw on text that is not a number or does not fit, and the
    // catch below turns that into a message naming the option. --threads is clamped instead of
    // refused: 0 becomes 1 and 100 becomes 64.
    try {
      if (arg == "--data")
        config.data_dir = value();
      else if (arg == "--listen")
        config.address = value();
      else if (arg == "--port")
        config.port = std::stoi(value());
      else if (arg == "--threads")
        config.threads = std::max(1, std::min(64, std::stoi(value())));
      else if (arg == "--web")
        config.web_dir = value();
      else if (arg == "--tls-cert")
        config.tls_cert = value();
      else if (arg == "--tls-key")
        config.tls_key = value();
      else if (arg == "--facebook-app-id")
        config.facebook_app_id = value();
      else if (arg == "--facebook-config-id")
        config.facebook_config_id = value();
      else if (arg == "--facebook-secret-file")
        secret_file = value();
      else if (arg == "--graph-url")
        config.graph_url = value();
      else if (arg == "--release-key")
        config.release_keys.push_back(value());
      else if (arg == "--max-upload")
        config.limits.upload_bytes = std::stoull(value());
      else if (arg == "--new-token") {
        new_token = value();
        // A flag of its own, so that an empty label still counts as a request for a token.
        new_token_wanted = true;
      } else if (arg == "--help" || arg == "-h") {
        usage();
        return 0;
      } else {
        std::cerr << "orvane-central: unknown option " << arg << "\n";
        usage();
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "orvane-central: bad value for " << arg << "\n";
      return 2;
    }
  }
  if (config.data_dir.empty()) {
    usage();
    return 2;
  }
  if (config.port < 0 || config.port > 65535) {
    std::cerr << "orvane-central: --port must be 0 to 65535\n";
    return 2;
  }
  // The two differ only when exactly one is given; both empty means plain HTTP.
  if (config.tls_cert.empty() != config.tls_key.empty()) {
    std::cerr << "orvane-central: --tls-cert and --tls-key go together\n";
    return 2;
  }
  // load_facebook_secret reports failure through error, not through its result, because an empty
  // secret is a permitted outcome that only leads to the notice further down.
  std::string error;
  config.facebook_app_secret = beaconry::central::load_facebook_secret(secret_file, error);
  if (!error.empty()) {
    std::cerr << "orvane-central: " << error << "\n";
    return 2;
  }
  try {
    auto store = beaconry::central::open_sqlite_store(config.data_dir);
    // Leaves before a server is built, so no port is bound. The empty machine id makes the token
    // valid for the whole deployment. Only its hash is stored, so the line printed here is the one
    // chance to copy the secret.
    if (new_token_wanted) {
      const std::string secret = "oct_" + beaconry::central::random_hex(24);
      store->add_token(new_token, "", beaconry::central::sha256_hex(secret));
      std::cout << secret << "\n";
      return 0;
    }
    // config is passed by value and copied here, so the checks below can still read it; the store
    // is moved and belongs to the server from now on.
    beaconry::central::CentralServer server(config, std::move(store));
    auto& app = server.app();
    // A non-empty variable replaces the stored password at each start. Without it a password is
    // generated only when the store has none, so later starts keep the existing one.
    if (const char* password = std::getenv("ORVANE_CENTRAL_ADMIN_PASSWORD");
        password != nullptr && *password != '\0') {
      app.set_admin_password(password);
    } else if (!app.has_admin_password()) {
      const std::string generated = beaconry::central::random_hex(12);
      app.set_admin_password(generated);
      std::cout << "Admin password (shown this once): " << generated << "\n";
    }
    if (!config.facebook_app_id.empty() && config.facebook_app_secret.empty())
      std::cerr << "orvane-central: no Facebook app secret was given; the relay answers that "
                   "no app is available\n";
    // Printed after construction, when the address is bound, so that with --port 0 the line shows
    // the port really in use.
    std::cout << "orvane-central listening on " << server.base_url() << std::endl;
    if (config.address == "0.0.0.0" || config.address == "::")
      std::cout << "(on every interface: point stations at this machine's name, port "
                << server.port() << ")" << std::endl;
    // Blocks this thread until the server is stopped.
    server.run();
  } catch (const std::exception& e) {
    std::cerr << "orvane-central: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
