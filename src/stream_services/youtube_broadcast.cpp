// The YouTube jobs done with a signed-in channel: the stream key, the
// broadcast's title and description, and its thumbnail.

#include "foundation/json_file.h"
#include "foundation/text_utils.h"
#include "stream_services/youtube_oauth.h"
#include "stream_services/youtube_thumbnail.h"

namespace beaconry {

namespace {

// YouTube counts a title in characters and a description in bytes of UTF-8.
constexpr size_t kMaxTitleChars = 100;
constexpr size_t kMaxDescriptionBytes = 5000;
constexpr size_t kNamesInRefusal = 6;
constexpr const char* kBroadcastParts = "id,snippet,contentDetails,status";

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count)
        return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// At most `limit` bytes of UTF-8 text, never ending inside a character.
std::string first_bytes(const std::string& text, size_t limit) {
  if (text.size() <= limit)
    return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::string string_field(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string())
    return "";
  return object[key].get<std::string>();
}

std::string text_at(const Json& object, const char* section, const char* key) {
  if (!object.is_object() || !object.contains(section))
    return "";
  return string_field(object[section], key);
}

std::string id_of(const Json& resource) {
  return string_field(resource, "id");
}

Json items_of(const Json& body) {
  if (body.is_object() && body.contains("items") && body["items"].is_array())
    return body["items"];
  return Json::array();
}

// YouTube flags the channel's default stream; older answers lack the flag,
// and only then does the English title stand in for it.
bool is_default_stream(const Json& stream) {
  const Json snippet = stream.is_object() ? stream.value("snippet", Json::object()) : Json();
  if (snippet.is_object() && snippet.contains("isDefaultStream") &&
      snippet["isDefaultStream"].is_boolean()) {
    return snippet["isDefaultStream"].get<bool>();
  }
  return to_lower_ascii(trim(text_at(stream, "snippet", "title"))) == DEFAULT_STREAM_TITLE;
}

bool is_reusable(const Json& stream) {
  return stream.is_object() && stream.contains("contentDetails") &&
         stream["contentDetails"].is_object() &&
         stream["contentDetails"].value("isReusable", false) == true;
}

}  // namespace

YouTubeOAuthManager::BroadcastLookup YouTubeOAuthManager::_get_broadcast(
    const YouTubeApi& api, const std::string& broadcast_id) const {
  BroadcastLookup lookup;
  if (!broadcast_id.empty()) {
    lookup.call = api.list_broadcasts({{"part", kBroadcastParts}, {"id", broadcast_id}});
    const Json items = items_of(lookup.call.body);
    if (lookup.call.ok && !items.empty())
      lookup.broadcast = items[0];
    return lookup;
  }
  for (const char* status : {"active", "upcoming"}) {
    lookup.call = api.list_broadcasts({{"part", kBroadcastParts},
                                       {"broadcastStatus", status},
                                       {"broadcastType", "all"},
                                       {"maxResults", "10"}});
    if (!lookup.call.ok)
      return lookup;
    const Json items = items_of(lookup.call.body);
    if (!items.empty()) {
      lookup.broadcast = items[0];
      return lookup;
    }
  }
  return lookup;
}

YouTubeOAuthManager::StreamChoice YouTubeOAuthManager::_choose_stream(
    const YouTubeApi& api, const Json& items, const std::string& stream_id) const {
  StreamChoice choice;
  if (!stream_id.empty() || items.size() == 1) {
    choice.stream = items[0];
    choice.reason = items.size() == 1 ? "only stream" : "requested stream";
    return choice;
  }
  const BroadcastLookup current = _get_broadcast(api, "");
  if (current.call.ok && current.broadcast) {
    const std::string bound = text_at(*current.broadcast, "contentDetails", "boundStreamId");
    for (const auto& stream : items) {
      if (!bound.empty() && id_of(stream) == bound) {
        choice.stream = stream;
        choice.reason = "bound to your current broadcast";
        return choice;
      }
    }
  }
  for (const auto& stream : items) {
    if (is_default_stream(stream)) {
      choice.stream = stream;
      choice.reason = "YouTube's default stream key";
      return choice;
    }
  }
  const Json* reusable = nullptr;
  int reusable_count = 0;
  for (const auto& stream : items) {
    if (is_reusable(stream)) {
      reusable = &stream;
      ++reusable_count;
    }
  }
  if (reusable_count == 1) {
    choice.stream = *reusable;
    choice.reason = "the channel's only reusable stream";
    return choice;
  }
  std::string names;
  for (size_t i = 0; i < items.size() && i < kNamesInRefusal; ++i) {
    const std::string title = text_at(items[i], "snippet", "title");
    if (!names.empty())
      names += ", ";
    names += "'" + (title.empty() ? std::string("untitled") : title) + "'";
  }
  choice.refusal = "This " + label_ + " channel has several stream keys (" + names +
                   ") and none is attached to an upcoming broadcast, so Orvane will not guess. "
                   "Paste the key you stream with, or select it for your next stream in YouTube "
                   "Live Control Room and push again.";
  return choice;
}

ActionResult YouTubeOAuthManager::get_stream_ingestion(const std::string& stream_id,
                                                       const std::string& profile_server_url) {
  const Service service = _build_service();
  if (!service.api)
    return service.failure;
  const YouTubeApi& api = *service.api;
  const std::string parts = "cdn,snippet,status,contentDetails";
  const YouTubeCall call =
      stream_id.empty()
          ? api.list_streams({{"part", parts}, {"mine", "true"}, {"maxResults", "50"}})
          : api.list_streams({{"part", parts}, {"id", stream_id}});
  if (!call.ok)
    return _result(false, "Could not read the YouTube stream key: " + call.error);
  const Json items = items_of(call.body);
  if (items.empty()) {
    return _result(false,
                   "YouTube returned no stream. Open YouTube Studio > Go Live once so the "
                   "channel has a stream set up, then try again.");
  }
  const StreamChoice choice = _choose_stream(api, items, stream_id);
  if (!choice.stream)
    return _result(false, choice.refusal);
  const Json& stream = *choice.stream;
  const Json ingestion = stream.contains("cdn") && stream["cdn"].is_object()
                             ? stream["cdn"].value("ingestionInfo", Json::object())
                             : Json::object();
  // One key serves both ingests; an rtmps profile gets the secure address.
  const bool secure = to_lower_ascii(trim(profile_server_url)).rfind("rtmps://", 0) == 0 &&
                      !string_field(ingestion, "rtmpsIngestionAddress").empty();
  const std::string server_url =
      string_field(ingestion, secure ? "rtmpsIngestionAddress" : "ingestionAddress");
  const std::string stream_key = string_field(ingestion, "streamName");
  if (server_url.empty() || stream_key.empty()) {
    return _result(false, "YouTube did not return a usable ingestion address and key.");
  }
  const std::string title = text_at(stream, "snippet", "title");
  Json extra = Json::object();
  extra["server_url"] = server_url;
  extra["stream_key"] = stream_key;
  extra["stream_id"] = id_of(stream);
  extra["stream_title"] = title;
  extra["backup_server_url"] =
      string_field(ingestion, secure ? "rtmpsBackupIngestionAddress" : "backupIngestionAddress");
  extra["chosen_because"] = choice.reason;
  return _result(true,
                 "Fetched the stream key for '" + (title.empty() ? "YouTube stream" : title) + "'.",
                 extra);
}

ActionResult YouTubeOAuthManager::get_live_health() {
  const Service service = _build_service();
  if (!service.api)
    return service.failure;
  const YouTubeApi& api = *service.api;
  const BroadcastLookup current = _get_broadcast(api, "");
  if (!current.call.ok)
    return _result(false, "Could not read the " + label_ + " broadcast: " + current.call.error);
  if (!current.broadcast)
    return _result(false, "This " + label_ + " channel has no active or upcoming broadcast.");
  const std::string life_cycle = text_at(*current.broadcast, "status", "lifeCycleStatus");
  const std::string bound = text_at(*current.broadcast, "contentDetails", "boundStreamId");
  if (bound.empty()) {
    return _result(false, "The " + label_ + " broadcast has no stream bound to it.",
                   {{"life_cycle", life_cycle}});
  }
  const YouTubeCall listed = api.list_streams({{"part", "status"}, {"id", bound}});
  if (!listed.ok)
    return _result(false, "Could not read the " + label_ + " stream: " + listed.error);
  const Json items = items_of(listed.body);
  if (items.empty() || !items[0].is_object())
    return _result(false, "YouTube did not return the bound stream.");
  const Json status = items[0].value("status", Json::object());
  std::string health;
  if (status.is_object() && status.contains("healthStatus") && status["healthStatus"].is_object())
    health = string_field(status["healthStatus"], "status");
  const std::string stream_status = status.is_object() ? string_field(status, "streamStatus") : "";
  return _result(
      true, "Read the " + label_ + " stream's status.",
      {{"life_cycle", life_cycle}, {"stream_status", stream_status}, {"health", health}});
}

bool YouTubeOAuthManager::_update_video_snippet(const YouTubeApi& api, const std::string& video_id,
                                                const std::string& title,
                                                const std::string& description) const {
  const YouTubeCall listed = api.list_videos({{"part", "snippet"}, {"id", video_id}});
  const Json items = items_of(listed.body);
  if (!listed.ok || items.empty() || !items[0].is_object())
    return false;
  Json snippet = items[0].value("snippet", Json::object());
  // YouTube refuses a video update without a category.
  if (!snippet.is_object() || !snippet.contains("categoryId"))
    return false;
  snippet["title"] = title;
  snippet["description"] = description;
  Json body = Json::object();
  body["id"] = video_id;
  body["snippet"] = snippet;
  return api.update_video("snippet", body).ok;
}

ActionResult YouTubeOAuthManager::update_broadcast_metadata(const std::string& title,
                                                            const std::string& description,
                                                            const std::string& broadcast_id) {
  const Service service = _build_service();
  if (!service.api)
    return service.failure;
  const YouTubeApi& api = *service.api;
  const std::string clean_title = first_chars(title, kMaxTitleChars);
  const std::string clean_description = first_bytes(description, kMaxDescriptionBytes);
  Json cut = Json::array();
  if (clean_title.size() < title.size())
    cut.push_back("title");
  if (clean_description.size() < description.size())
    cut.push_back("description");
  const auto failed = [](const YouTubeCall& call) {
    return _result(false, call.api_error ? "YouTube API error: " + call.error
                                         : "Could not update YouTube metadata: " + call.error);
  };
  const BroadcastLookup lookup = _get_broadcast(api, trim(broadcast_id));
  if (!lookup.call.ok)
    return failed(lookup.call);
  if (!lookup.broadcast) {
    return _result(false, "No YouTube broadcast found. Create or schedule a broadcast first.");
  }
  const std::string id = id_of(*lookup.broadcast);
  Json snippet = lookup.broadcast->value("snippet", Json::object());
  if (!snippet.is_object())
    snippet = Json::object();
  // Every other snippet field goes back as it was: YouTube drops unsent ones.
  snippet["title"] = clean_title;
  snippet["description"] = clean_description;
  Json body = Json::object();
  body["id"] = id;
  body["snippet"] = snippet;
  const YouTubeCall updated = api.update_broadcast("snippet", body);
  if (!updated.ok)
    return failed(updated);
  std::string applied_title = text_at(updated.body, "snippet", "title");
  if (applied_title.empty())
    applied_title = clean_title;
  const bool video_updated = _update_video_snippet(api, id, clean_title, clean_description);
  const std::string response_id = id_of(updated.body);
  Json extra = Json::object();
  extra["broadcast_id"] = response_id.empty() ? id : response_id;
  extra["applied_title"] = applied_title;
  extra["video_updated"] = video_updated;
  std::string cut_note;
  if (!cut.empty()) {
    extra["cut_to_limits"] = cut;
    std::string parts;
    if (clean_title.size() < title.size())
      parts = "title to 100 characters";
    if (clean_description.size() < description.size())
      parts += std::string(parts.empty() ? "" : ", ") + "description to 5000 bytes";
    cut_note = " (cut to YouTube's limits: " + parts + ")";
  }
  return _result(
      true,
      "Updated YouTube title to: " + applied_title +
          (video_updated ? "" : " (broadcast updated; video resource was not updatable)") +
          cut_note,
      extra);
}

ActionResult YouTubeOAuthManager::set_broadcast_thumbnail(const std::string& image_path,
                                                          const std::string& broadcast_id) {
  const ThumbnailCheck check = check_thumbnail_file(image_path);
  if (!check.ok)
    return _result(false, check.message);
  const Service service = _build_service();
  if (!service.api)
    return service.failure;
  const YouTubeApi& api = *service.api;
  const auto failed = [](const YouTubeCall& call) {
    return _result(false, call.api_error ? classify_thumbnail_error(call.status, call.error)
                                         : "Could not update YouTube thumbnail: " + call.error);
  };
  const BroadcastLookup lookup = _get_broadcast(api, trim(broadcast_id));
  if (!lookup.call.ok)
    return failed(lookup.call);
  if (!lookup.broadcast) {
    return _result(false, "No YouTube broadcast found. Create or schedule a broadcast first.");
  }
  const std::string id = id_of(*lookup.broadcast);
  std::optional<std::string> image = read_file_text(check.path);
  if (!image) {
    return _result(false, "Could not update YouTube thumbnail: the file could not be read");
  }
  const YouTubeCall uploaded = api.set_thumbnail(id, check.mime_type, std::move(*image));
  if (!uploaded.ok)
    return failed(uploaded);
  return _result(true, "Updated YouTube broadcast thumbnail.", Json{{"broadcast_id", id}});
}

}  // namespace beaconry
