#include "model/profile_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/stream_presets.h"

namespace beaconry {
namespace {

TEST(ProfileRecord, TableHasThirtySevenFieldsInStoredOrder) {
  const Json json = profile_to_json(ProfileRecord());
  ASSERT_EQ(json.size(), 37u);
  EXPECT_EQ(json.begin().key(), "title_template");
  EXPECT_EQ((--json.end()).key(), "facebook_description");
  EXPECT_EQ(json["title_template"], "Worship Service || {num_date} || {name}");
  EXPECT_EQ(json["stream_video_bitrate_kbps"], 7000);
  EXPECT_EQ(json["instagram_stream_server_url"], "");
}

TEST(ProfileRecord, NormalisationRules) {
  struct Case {
    const char* label;
    Json raw;
    const char* field;
    Json expected;
  };
  const Case cases[] = {
      {"destination 0", {{"facebook_vmix_destination", 0}}, "facebook_vmix_destination", 1},
      {"destination 7", {{"facebook_vmix_destination", 7}}, "facebook_vmix_destination", 5},
      {"destination text", {{"facebook_vmix_destination", " 3 "}}, "facebook_vmix_destination", 3},
      {"destination junk", {{"facebook_vmix_destination", "x"}}, "facebook_vmix_destination", 2},
      {"destination float", {{"tiktok_vmix_destination", 4.9}}, "tiktok_vmix_destination", 4},
      {"bitrate 0", {{"stream_video_bitrate_kbps", 0}}, "stream_video_bitrate_kbps", 1},
      {"bitrate junk", {{"stream_video_bitrate_kbps", "abc"}}, "stream_video_bitrate_kbps", 7000},
      {"bitrate junk 2K",
       {{"stream_preset", "2K 1440p - 8 Mbps"}, {"stream_video_bitrate_kbps", "abc"}},
       "stream_video_bitrate_kbps",
       8000},
      {"bitrate junk 4K",
       {{"stream_preset", "4K 2160p - 10 Mbps"}, {"stream_audio_bitrate_kbps", nullptr}},
       "stream_audio_bitrate_kbps",
       192},
      {"unknown preset", {{"stream_preset", "8K"}}, "stream_preset", "FHD 1080p - 7 Mbps"},
      {"empty size",
       {{"stream_preset", "8K"}, {"stream_encode_size", ""}},
       "stream_encode_size",
       "1920x1080"},
      {"4K size", {{"stream_preset", "4K 2160p - 10 Mbps"}}, "stream_encode_size", "3840x2160"},
      {"empty fb server",
       {{"facebook_stream_server_url", ""}},
       "facebook_stream_server_url",
       FACEBOOK_DEFAULT_STREAM_SERVER_URL},
      {"false yt server",
       {{"youtube_stream_server_url", false}},
       "youtube_stream_server_url",
       YOUTUBE_DEFAULT_STREAM_SERVER_URL},
      {"empty ig server", {{"instagram_stream_server_url", ""}}, "instagram_stream_server_url", ""},
      {"server kept untrimmed",
       {{"tiktok_stream_server_url", " rtmp://x/ "}},
       "tiktok_stream_server_url",
       " rtmp://x/ "},
      {"trimmed speaker", {{"speaker_name", "  Ruviv  "}}, "speaker_name", "Ruviv"},
      {"falsy speaker", {{"speaker_name", 0}}, "speaker_name", ""},
      {"number speaker", {{"ccli_license", 12345}}, "ccli_license", "12345"},
      {"plain text kept",
       {{"facebook_description", "  spaced  "}},
       "facebook_description",
       "  spaced  "},
      {"flag from text", {{"youtube_enabled", "false"}}, "youtube_enabled", true},
      {"flag from zero", {{"youtube_enabled", 0}}, "youtube_enabled", false},
      {"broadcast id number", {{"youtube_broadcast_id", 42}}, "youtube_broadcast_id", "42"},
      {"as stored", {{"title_template", "  Easter  "}}, "title_template", "  Easter  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_to_json(normalize_profile(c.raw))[c.field], c.expected) << c.label;
  }
}

TEST(ProfileRecord, V1KeysAndSuccessorsWin) {
  const ProfileRecord v1 = normalize_profile({{"title", "Sunday Live"},
                                              {"open_youtube", false},
                                              {"start_vmix", true},
                                              {"facebook_live_url", "https://fb/x"},
                                              {"youtube_live_url", "https://yt/x"},
                                              {"open_facebook", false}});
  EXPECT_EQ(v1.title_template, "Sunday Live");
  EXPECT_FALSE(v1.youtube_enabled);
  EXPECT_FALSE(v1.facebook_enabled);
  EXPECT_TRUE(v1.vmix_enabled);
  EXPECT_EQ(v1.facebook_url, "https://fb/x");
  EXPECT_EQ(v1.youtube_url, "https://yt/x");
  EXPECT_EQ(normalize_profile({{"title", "A"}, {"title_template", "B"}}).title_template, "B");
}

TEST(ProfileRecord, NonObjectsAndIdempotence) {
  for (const Json& raw : {Json(), Json::array({1}), Json("x"), Json(3)})
    EXPECT_EQ(normalize_profile(raw), ProfileRecord());
  const Json messy = {{"facebook_vmix_destination", "9"},
                      {"stream_preset", "2K 1440p - 8 Mbps"},
                      {"stream_audio_bitrate_kbps", -5},
                      {"speaker_prefix", " Dr. "}};
  const ProfileRecord once = normalize_profile(messy);
  EXPECT_EQ(normalize_profile(profile_to_json(once)), once);
  // A cut at the limit that ends on a space reads back the same.
  const ProfileRecord cut =
      normalize_profile({{"speaker_prefix", std::string(199, 'a') + " and more"}});
  EXPECT_EQ(cut.speaker_prefix, std::string(199, 'a'));
  EXPECT_EQ(normalize_profile(profile_to_json(cut)), cut);
}

TEST(ProfileRecord, TextFieldsAreBoundedByKind) {
  const std::pair<const char*, size_t> limits[] = {
      {"title_template", 5000},
      {"description", 16000},
      {"speaker_name", 200},
      {"speaker_prefix", 200},
      {"ccli_license", 200},
      {"youtube_broadcast_id", 200},
      {"vmix_api_url", 2048},
      {"facebook_stream_server_url", 2048},
      {"youtube_thumbnail_path", 4096},
      {"facebook_description", 16000},
  };
  for (const auto& [name, limit] : limits) {
    const ProfileField& field = *find_profile_field(name);
    // Two-byte characters: the limit counts characters, and a cut never
    // splits one.
    std::string fits;
    for (size_t i = 0; i < limit; ++i)
      fits += "\xC3\xA9";
    EXPECT_EQ(profile_value_problem(field, fits), std::nullopt) << name;
    const std::string too_long = fits + "x";
    EXPECT_EQ(profile_value_problem(field, too_long), std::string(field.label) +
                                                          " is too long: at most " +
                                                          std::to_string(limit) + " characters.")
        << name;
    EXPECT_EQ(profile_field_value(normalize_profile({{name, too_long}}), field), fits) << name;
    ProfileRecord record;
    set_profile_field(record, field, too_long);
    EXPECT_EQ(profile_field_value(record, field), fits) << name;
  }
  EXPECT_EQ(profile_values_problem({{"speaker_name", std::string(2 << 20, 'x')}, {"other", 1}}),
            "Speaker name is too long: at most 200 characters.");
  // A value that is not text counts by its text form.
  EXPECT_EQ(profile_values_problem({{"speaker_name", Json::array({std::string(300, 'x')})}}),
            "Speaker name is too long: at most 200 characters.");
  EXPECT_EQ(profile_values_problem({{"youtube_vmix_destination", 3}, {"speaker_name", "Ruviv"}}),
            std::nullopt);
}

TEST(ProfileRecord, WholeNumberConversion) {
  EXPECT_EQ(to_whole_number(true), 1);
  EXPECT_EQ(to_whole_number(-3.7), -3);
  EXPECT_EQ(to_whole_number(" -12 "), -12);
  EXPECT_EQ(to_whole_number("+4"), 4);
  EXPECT_FALSE(to_whole_number("3.0").has_value());
  EXPECT_FALSE(to_whole_number(nullptr).has_value());
  EXPECT_FALSE(to_whole_number(Json::array()).has_value());
  EXPECT_FALSE(to_whole_number(std::nan("")).has_value());
}

TEST(StreamPresets, LookupIsExact) {
  const StreamPreset uhd = get_stream_preset("4K 2160p - 10 Mbps");
  EXPECT_EQ(uhd.encode_size, "3840x2160");
  EXPECT_EQ(uhd.video_bitrate_kbps, 10000);
  EXPECT_EQ(uhd.audio_bitrate_kbps, 192);
  EXPECT_EQ(get_stream_preset("4k 2160p - 10 mbps").label, DEFAULT_STREAM_PRESET_NAME);
  EXPECT_EQ(
      list_stream_preset_names(),
      (std::vector<std::string>{"FHD 1080p - 7 Mbps", "2K 1440p - 8 Mbps", "4K 2160p - 10 Mbps"}));
}

}  // namespace
}  // namespace beaconry
