// vMix's status XML: any body gives a complete status whose text can be
// answered as JSON, connected only for a <vmix> document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoders/vmix_status.h"
#include "fuzz_check.h"

using namespace beaconry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Json status = vmix_status_from_xml(body);
  // Per-destination streaming flags only when vMix reports them per channel.
  const bool per_destination = status.contains("streaming_destinations");
  FUZZ_CHECK(status.is_object() && status.size() == (per_destination ? 6u : 5u));
  if (per_destination) {
    FUZZ_CHECK(status["connected"].get<bool>());
    for (const Json& number : status["streaming_destinations"])
      FUZZ_CHECK(number.is_number_integer() && number.get<int>() >= 1 && number.get<int>() <= 99);
  }
  FUZZ_CHECK(status["connected"].is_boolean() && status["streaming"].is_boolean() &&
             status["recording"].is_boolean() && status["preset"].is_string());
  if (status["connected"].get<bool>()) {
    FUZZ_CHECK(status["error"].is_null());
  } else {
    FUZZ_CHECK(status["error"].is_string() && !status["error"].get<std::string>().empty());
    FUZZ_CHECK(!status["streaming"].get<bool>() && !status["recording"].get<bool>());
  }
  FUZZ_CHECK(fuzz::dumps_cleanly(status));
  return 0;
}
