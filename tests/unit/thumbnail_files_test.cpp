#include "api/thumbnail_files.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

TEST(ThumbnailFiles, StrictBase64) {
  EXPECT_EQ(decode_base64_strict("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64_strict("aGVsbG8h"), "hello!");
  EXPECT_EQ(decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(decode_base64_strict("YQ=="), "a");
  EXPECT_EQ(decode_base64_strict(""), "");
  for (const char* bad : {"aGVsbG8", "aGVs\nbG8=", "aGVs bG8=", "aGVsbG8=====", "a===", "aG=k",
                          "aGVsbG8_", "aGVsbG8-"}) {
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
  }
}

TEST(ThumbnailFiles, NamesWeStoreUnder) {
  const struct {
    const char* name;
    const char* stem;
  } cases[] = {
      {"My Photo (1).PNG", "My_Photo_1_"},
      {"../../etc/passwd.png", "passwd"},
      {"C:\\Users\\op\\x y.jpg", "x_y"},
      {"???.png", "_"},
      {"a.b.c.jpeg", "a.b.c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_stem(c.name), c.stem) << c.name;
  EXPECT_EQ(thumbnail_stem(std::string(100, 'x') + ".png").size(), 60u);
  EXPECT_EQ(thumbnail_extension("A.JPEG"), ".jpeg");
  EXPECT_FALSE(thumbnail_extension("a.gif"));
  EXPECT_FALSE(thumbnail_extension(".png"));  // a hidden file's name, not an extension
  EXPECT_EQ(thumbnail_too_large_message(2097153),
            "That image is 2.0 MB. Thumbnails must be 2 MB or smaller. Save it at a lower quality "
            "and try again.");
}

}  // namespace
}  // namespace beaconry
