#pragma once
// A mixed load on a running API over real sockets, as a busy Sunday brings
// it: Stream Deck presses, dashboard /status polls, profile saves, vMix
// pushes and starts. Shared by the stress bench and its short form in the
// concurrency suite.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace beaconry::testing {

// Two profiles ("Church Service" and "Youth Service") with vMix on and
// pointed at `vmix_api_url`, Facebook and YouTube on with stream keys.
// Empty when done, else what failed.
std::string prepare_load(int port, const std::string& vmix_api_url);

struct LoadOptions {
  int port = 0;
  int clients = 50;
  // Each client stops after this many requests, or at the deadline when
  // `requests_per_client` is 0.
  int requests_per_client = 0;
  std::chrono::milliseconds duration{60000};
};

struct LoadReport {
  std::map<std::string, int> answered;    // "GET /status" -> answers
  std::vector<double> status_latency_ms;  // every GET /status
  int errors = 0;                         // no answer, 5xx, or not a JSON object
  std::vector<std::string> first_errors;  // the first few, described
  double seconds = 0;

  int requests() const;
  // The p-th percentile (0..100) of the /status latencies; 0 when none.
  double status_percentile(double p) const;
};

LoadReport run_load(const LoadOptions& options);

}  // namespace beaconry::testing
