#include "model/profile_record.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/text_utils.h"
#include "model/stream_presets.h"

namespace beaconry {

namespace {

#define TEXT_FIELD(field, rule, fallback, limit, label)                                           \
  ProfileField {                                                                                  \
#field, FieldKind::kText, FieldRule::rule, &ProfileRecord::field, nullptr, nullptr, fallback, \
        false, 0, limit, label                                                                    \
  }
#define FLAG_FIELD(field, fallback)                                                      \
  ProfileField {                                                                         \
#field, FieldKind::kFlag, FieldRule::kFlag, nullptr, &ProfileRecord::field, nullptr, \
        {}, fallback                                                                     \
  }
#define INTEGER_FIELD(field, rule, fallback)                                               \
  ProfileField {                                                                           \
#field, FieldKind::kInteger, FieldRule::rule, nullptr, nullptr, &ProfileRecord::field, \
        {}, false, fallback                                                                \
  }

const std::array<ProfileField, kProfileFieldCount> kFields = {{
    TEXT_FIELD(title_template, kAsStored, DEFAULT_TITLE_TEMPLATE, PROFILE_TITLE_MAX_CHARS, "Title"),
    TEXT_FIELD(description, kAsStored, "Welcome to our worship service.",
               PROFILE_DESCRIPTION_MAX_CHARS, "Description"),
    TEXT_FIELD(speaker_prefix, kTrimmedText, "", PROFILE_SHORT_TEXT_MAX_CHARS, "Speaker prefix"),
    TEXT_FIELD(speaker_name, kTrimmedText, "", PROFILE_SHORT_TEXT_MAX_CHARS, "Speaker name"),
    TEXT_FIELD(ccli_license, kTrimmedText, "", PROFILE_SHORT_TEXT_MAX_CHARS, "CCLI licence"),
    TEXT_FIELD(streaming_license, kTrimmedText, "", PROFILE_SHORT_TEXT_MAX_CHARS,
               "Streaming licence"),
    TEXT_FIELD(youtube_thumbnail_path, kTrimmedText, "", PROFILE_PATH_MAX_CHARS,
               "YouTube thumbnail path"),
    FLAG_FIELD(facebook_enabled, true),
    FLAG_FIELD(youtube_enabled, true),
    TEXT_FIELD(facebook_url, kAsStored, FACEBOOK_LIVE_PRODUCER_URL, PROFILE_URL_MAX_CHARS,
               "Facebook page URL"),
    TEXT_FIELD(youtube_url, kAsStored, YOUTUBE_LIVE_CONTROL_ROOM_URL, PROFILE_URL_MAX_CHARS,
               "YouTube page URL"),
    FLAG_FIELD(vmix_enabled, true),
    TEXT_FIELD(vmix_api_url, kAsStored, DEFAULT_VMIX_API_URL, PROFILE_URL_MAX_CHARS,
               "vMix API URL"),
    FLAG_FIELD(auto_push_vmix_destinations, true),
    INTEGER_FIELD(facebook_vmix_destination, kDestination, 2),
    INTEGER_FIELD(youtube_vmix_destination, kDestination, 1),
    FLAG_FIELD(tiktok_enabled, false),
    FLAG_FIELD(instagram_enabled, false),
    INTEGER_FIELD(tiktok_vmix_destination, kDestination, 3),
    INTEGER_FIELD(instagram_vmix_destination, kDestination, 4),
    TEXT_FIELD(tiktok_stream_server_url, kServerUrl, TIKTOK_DEFAULT_STREAM_SERVER_URL,
               PROFILE_URL_MAX_CHARS, "TikTok stream server URL"),
    TEXT_FIELD(instagram_stream_server_url, kServerUrl, INSTAGRAM_DEFAULT_STREAM_SERVER_URL,
               PROFILE_URL_MAX_CHARS, "Instagram stream server URL"),
    FLAG_FIELD(youtube2_enabled, false),
    INTEGER_FIELD(youtube2_vmix_destination, kDestination, 5),
    TEXT_FIELD(youtube2_stream_server_url, kServerUrl, YOUTUBE_DEFAULT_STREAM_SERVER_URL,
               PROFILE_URL_MAX_CHARS, "Guest YouTube stream server URL"),
    TEXT_FIELD(facebook_stream_server_url, kServerUrl, FACEBOOK_DEFAULT_STREAM_SERVER_URL,
               PROFILE_URL_MAX_CHARS, "Facebook stream server URL"),
    TEXT_FIELD(youtube_stream_server_url, kServerUrl, YOUTUBE_DEFAULT_STREAM_SERVER_URL,
               PROFILE_URL_MAX_CHARS, "YouTube stream server URL"),
    TEXT_FIELD(stream_preset, kPreset, DEFAULT_STREAM_PRESET_NAME, PROFILE_SHORT_TEXT_MAX_CHARS,
               "Stream preset"),
    TEXT_FIELD(stream_encode_size, kEncodeSize, STREAM_PRESETS[0].encode_size,
               PROFILE_SHORT_TEXT_MAX_CHARS, "Encode size"),
    INTEGER_FIELD(stream_video_bitrate_kbps, kBitrate, STREAM_PRESETS[0].video_bitrate_kbps),
    INTEGER_FIELD(stream_audio_bitrate_kbps, kBitrate, STREAM_PRESETS[0].audio_bitrate_kbps),
    TEXT_FIELD(youtube_broadcast_id, kText, "", PROFILE_SHORT_TEXT_MAX_CHARS,
               "YouTube broadcast ID"),
    FLAG_FIELD(youtube_auto_select_broadcast, true),
    FLAG_FIELD(facebook_auto_go_live, false),
    FLAG_FIELD(facebook_use_custom_metadata, false),
    TEXT_FIELD(facebook_title_template, kPlainText, "", PROFILE_TITLE_MAX_CHARS, "Facebook title"),
    TEXT_FIELD(facebook_description, kPlainText, "", PROFILE_DESCRIPTION_MAX_CHARS,
               "Facebook description"),
}};

#undef TEXT_FIELD
#undef FLAG_FIELD
#undef INTEGER_FIELD

bool is_absent(const Json* value) {
  return value == nullptr || value->is_null();
}

bool is_empty_text(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().empty();
}

void cut_to_limit(std::string& text, const ProfileField& field) {
  if (field.max_chars > 0 && text.size() > field.max_chars)
    text.resize(utf8_prefix(text, field.max_chars).size());
}

}  // namespace

ProfileRecord::ProfileRecord() {
  for (const auto& field : kFields) {
    switch (field.kind) {
      case FieldKind::kText:
        this->*field.text = std::string(field.default_text);
        break;
      case FieldKind::kFlag:
        this->*field.flag = field.default_flag;
        break;
      case FieldKind::kInteger:
        this->*field.integer = field.default_integer;
        break;
    }
  }
}

const std::array<ProfileField, kProfileFieldCount>& profile_fields() {
  return kFields;
}

const ProfileField* find_profile_field(std::string_view name) {
  for (const auto& field : kFields) {
    if (field.name == name)
      return &field;
  }
  return nullptr;
}

std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float:
      return python_float_repr(value.get<double>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value.dump();
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    default:
      return write_json(value, JsonLayout::kOneLine);
  }
}

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty() && !is_empty_text(value);
    default:
      return true;
  }
}

std::optional<std::int64_t> to_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(n);
    }
    case Json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: {
      std::string text = trim(value.get_ref<const std::string&>());
      if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
      if (text.empty() || text == "-")
        return std::nullopt;
      std::int64_t n = 0;
      const auto* end = text.data() + text.size();
      const auto res = std::from_chars(text.data(), end, n);
      if (res.ec != std::errc() || res.ptr != end)
        return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

ProfileRecord normalize_profile(const Json& raw) {
  Json merged = Json::object();
  if (raw.is_object()) {
    for (const auto& [old_key, new_key] : V1_PROFILE_KEYS) {
      if (raw.contains(old_key))
        merged[std::string(new_key)] = raw[std::string(old_key)];
    }
    for (const auto& field : kFields) {
      const std::string key(field.name);
      if (raw.contains(key))
        merged[key] = raw[key];
    }
  }

  ProfileRecord record;
  StreamPreset preset = get_stream_preset(DEFAULT_STREAM_PRESET_NAME);
  for (const auto& field : kFields) {
    const std::string key(field.name);
    const Json* value = merged.contains(key) ? &merged[key] : nullptr;
    switch (field.rule) {
      case FieldRule::kAsStored:
      case FieldRule::kText:
        if (value != nullptr)
          record.*field.text = text_form(*value);
        break;
      case FieldRule::kTrimmedText:
        record.*field.text = value && is_truthy(*value) ? trim(text_form(*value)) : std::string();
        break;
      case FieldRule::kPlainText:
        record.*field.text = value && is_truthy(*value) ? text_form(*value) : std::string();
        break;
      case FieldRule::kFlag:
        if (value != nullptr)
          record.*field.flag = is_truthy(*value);
        break;
      case FieldRule::kDestination: {
        std::int64_t n = field.default_integer;
        if (value != nullptr)
          n = to_whole_number(*value).value_or(field.default_integer);
        record.*field.integer = n < 1 ? 1 : (n > 5 ? 5 : n);
        break;
      }
      case FieldRule::kServerUrl: {
        const bool empty = is_absent(value) || (value->is_boolean() && !value->get<bool>()) ||
                           is_empty_text(*value);
        record.*field.text = empty ? std::string(field.default_text) : text_form(*value);
        break;
      }
      case FieldRule::kPreset:
        preset = get_stream_preset(value != nullptr ? text_form(*value) : std::string());
        record.*field.text = std::string(preset.label);
        break;
      case FieldRule::kEncodeSize:
        record.*field.text = is_absent(value) || is_empty_text(*value)
                                 ? std::string(preset.encode_size)
                                 : text_form(*value);
        break;
      case FieldRule::kBitrate: {
        const std::int64_t fallback = field.integer == &ProfileRecord::stream_video_bitrate_kbps
                                          ? preset.video_bitrate_kbps
                                          : preset.audio_bitrate_kbps;
        std::int64_t n = fallback;
        if (value != nullptr)
          n = to_whole_number(*value).value_or(fallback);
        record.*field.integer = n < 1 ? 1 : n;
        break;
      }
    }
    if (field.kind == FieldKind::kText) {
      cut_to_limit(record.*field.text, field);
      // A cut may end on a space: trimmed text is trimmed last, so a stored
      // record reads back the same.
      if (field.rule == FieldRule::kTrimmedText)
        record.*field.text = trim(record.*field.text);
    }
  }
  return record;
}

Json profile_field_value(const ProfileRecord& record, const ProfileField& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return record.*field.text;
    case FieldKind::kFlag:
      return record.*field.flag;
    case FieldKind::kInteger:
      return record.*field.integer;
  }
  return nullptr;
}

Json profile_to_json(const ProfileRecord& record) {
  Json out = Json::object();
  for (const auto& field : kFields)
    out[std::string(field.name)] = profile_field_value(record, field);
  return out;
}

void set_profile_field(ProfileRecord& record, const ProfileField& field, const Json& value) {
  switch (field.kind) {
    case FieldKind::kText:
      record.*field.text = text_form(value);
      cut_to_limit(record.*field.text, field);
      break;
    case FieldKind::kFlag:
      record.*field.flag = is_truthy(value);
      break;
    case FieldKind::kInteger:
      if (auto n = to_whole_number(value))
        record.*field.integer = *n;
      break;
  }
}

std::optional<std::string> profile_value_problem(const ProfileField& field, const Json& value) {
  if (field.kind != FieldKind::kText || field.max_chars == 0)
    return std::nullopt;
  // Text is checked in place (it may be megabytes); counting stops at the limit.
  const std::string text = value.is_string() ? std::string() : text_form(value);
  const std::string_view checked =
      value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : text;
  if (utf8_prefix(checked, field.max_chars).size() == checked.size())
    return std::nullopt;
  return std::string(field.label) + " is too long: at most " + std::to_string(field.max_chars) +
         " characters.";
}

std::optional<std::string> profile_values_problem(const Json& values) {
  if (!values.is_object())
    return std::nullopt;
  for (const auto& [key, value] : values.items()) {
    if (const ProfileField* field = find_profile_field(key)) {
      if (auto problem = profile_value_problem(*field, value))
        return problem;
    }
  }
  return std::nullopt;
}

}  // namespace beaconry
