// obs-websocket messages as OBS (or anything listening on its port) may send
// them: every frame is read without an exception, and what the client sends
// back is well-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoders/obs_messages.h"
#include "fuzz_check.h"

using namespace beaconry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> message = parse_obs_message(text);
  if (!message)
    return 0;
  FUZZ_CHECK(message->is_object());

  for (const std::string password : {"", "secret"}) {
    std::string error;
    const std::optional<Json> identify = obs_identify_message(*message, password, error);
    if (identify) {
      FUZZ_CHECK(error.empty());
      FUZZ_CHECK((*identify)["op"] == 1 && (*identify)["d"].is_object());
      FUZZ_CHECK(fuzz::dumps_cleanly(*identify));
    } else {
      FUZZ_CHECK(password.empty() && !error.empty());
    }
  }
  (void)obs_identified(*message);

  for (const std::string type : {"GetVersion", "GetStreamStatus", "StartStream"}) {
    const ObsReply reply = obs_request_reply(*message, type);
    switch (reply.kind) {
      case ObsReply::Kind::kOther:
        break;
      case ObsReply::Kind::kSucceeded:
        FUZZ_CHECK(reply.response.is_object());
        (void)obs_flag(reply.response, "outputActive");
        (void)reply.response.value("obsVersion", Json(""));
        break;
      case ObsReply::Kind::kFailed:
        FUZZ_CHECK(!reply.error.empty());
        break;
    }
  }
  return 0;
}
