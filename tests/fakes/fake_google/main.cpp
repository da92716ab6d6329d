// Runs the fake Google by hand, seeded with one channel that has an
// upcoming broadcast bound to its default stream:
//   fake_google [--port N] [--client-id ID] [--client-secret SECRET]
// then point the program at it with the ORVANE_GOOGLE_* and ORVANE_YOUTUBE_*
// variables it prints.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_google/fake_google.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string client_id = "fake-client-id.apps.googleusercontent.com";
  std::string client_secret = "fake-client-secret";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--client-id") {
      client_id = argv[i + 1];
    } else if (flag == "--client-secret") {
      client_secret = argv[i + 1];
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  beaconry::fakes::FakeGoogle google(port);
  google.register_client(client_id, client_secret);
  google.add_stream(
      {{"id", "stream-default"},
       {"snippet", {{"title", "Default stream key"}}},
       {"cdn",
        {{"ingestionType", "rtmp"},
         {"ingestionInfo",
          {{"streamName", "abcd-efgh-ijkl-mnop"},
           {"ingestionAddress", "rtmp://a.rtmp.youtube.invalid/live2"},
           {"backupIngestionAddress", "rtmp://b.rtmp.youtube.invalid/live2?backup=1"}}}}},
       {"status", {{"streamStatus", "inactive"}}},
       {"contentDetails", {{"isReusable", true}}}});
  google.add_broadcast({{"id", "broadcast-1"},
                        {"snippet",
                         {{"title", "Sunday Service"},
                          {"description", ""},
                          {"scheduledStartTime", "2030-01-06T10:00:00Z"}}},
                        {"contentDetails", {{"boundStreamId", "stream-default"}}},
                        {"status", {{"lifeCycleStatus", "ready"}, {"privacyStatus", "public"}}}});
  google.add_video(
      {{"id", "broadcast-1"}, {"snippet", {{"title", "Sunday Service"}, {"categoryId", "29"}}}});

  std::cout << "fake Google listening on " << google.base_url() << "\n"
            << "ORVANE_GOOGLE_AUTH_URL=" << google.auth_url() << "\n"
            << "ORVANE_GOOGLE_TOKEN_URL=" << google.token_url() << "\n"
            << "ORVANE_YOUTUBE_API_URL=" << google.api_url() << "\n"
            << "ORVANE_YOUTUBE_UPLOAD_URL=" << google.upload_url() << "\n"
            << "client ID " << client_id << ", client secret " << client_secret
            << " (save both in Settings > YouTube, or put them in orvane_app_identity.json)\n"
            << std::flush;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
