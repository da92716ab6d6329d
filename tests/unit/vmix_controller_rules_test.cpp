// The vMix client's URL rule and the redaction of Value= in failure texts.
#include <gtest/gtest.h>

#include "encoders/vmix_controller.h"

namespace beaconry {
namespace {

TEST(VMixControllerRules, ApiRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://127.0.0.1:8088/api"},
      {"   ", "http://127.0.0.1:8088/api"},
      {"http://127.0.0.1:8088", "http://127.0.0.1:8088/api"},
      {"http://127.0.0.1:8088/", "http://127.0.0.1:8088/api"},
      {"http://127.0.0.1:8088/api///", "http://127.0.0.1:8088/api"},
      {" http://10.0.0.5:8088/API ", "http://10.0.0.5:8088/API"},
      {"http://host:9000/vmix", "http://host:9000/vmix/api"},
  };
  for (const auto& [url, root] : cases)
    EXPECT_EQ(vmix_api_root(url), root) << url;

  VMixController controller("http://10.0.0.5:8088");
  EXPECT_EQ(controller.api_root(), "http://10.0.0.5:8088/api");
  controller.set_api_url("");
  EXPECT_EQ(controller.api_root(), DEFAULT_VMIX_API_URL);
  EXPECT_EQ(VMixController().timeout(), 2.0);
}

TEST(VMixControllerRules, RedactsEveryValueParameter) {
  const std::pair<const char*, const char*> cases[] = {
      {"url: http://h/api/?Function=StreamingSetKey&Value=0%2Csecret",
       "url: http://h/api/?Function=StreamingSetKey&Value=[redacted]"},
      {"(url: /api/?value=abc&x=1) and VALUE=k' then Value=q\"",
       "(url: /api/?value=[redacted]&x=1) and VALUE=[redacted]' then Value=[redacted]\""},
      {"Value=a b", "Value=[redacted] b"},
      {"Value=k)", "Value=[redacted])"},
      {"no parameters here", "no parameters here"},
      {"Value=", "Value=[redacted]"},
  };
  for (const auto& [text, redacted] : cases)
    EXPECT_EQ(redact_vmix_values(text), redacted) << text;
}

}  // namespace
}  // namespace beaconry
