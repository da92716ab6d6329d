// BeaconryState: profile selection, creation, editing and saving; titles
// and descriptions. The profile session keeps the profiles; these operations
// add the log, the user interface refresh and the settings file.
#include "core/beaconry_state.h"
#include "foundation/desktop.h"
#include "foundation/json_file.h"
#include "foundation/text_utils.h"
#include "model/templates.h"

namespace beaconry {

void BeaconryState::load_active_profile() {
  profile_->load_active();
}

ActionResult BeaconryState::list_profiles() {
  return profile_->list_profiles();
}

std::string BeaconryState::list_profiles_text() {
  return profile_->list_profiles_text();
}

ActionResult BeaconryState::select_profile(const std::string& name) {
  const std::string clean_name = trim(name);
  if (clean_name.empty()) {
    return _result(false, "Profile name is required.", {{"active_profile", active_profile_name()}});
  }
  if (auto problem = profile_name_problem(clean_name))
    return _result(false, *problem, {{"active_profile", active_profile_name()}});
  const OkMessage outcome = profile_->select(clean_name);
  if (outcome.ok) {
    load_active_profile();
    _notify_profile_change();
    log(outcome.message);
  }
  return _result(outcome.ok, outcome.message, {{"active_profile", active_profile_name()}});
}

ActionResult BeaconryState::create_profile(const std::string& name) {
  const bool vmix_default = _vmix_default_for_new_profile();
  const std::string clean_name = trim(name);
  const OkMessage outcome = profile_->create(name, vmix_default);
  if (!outcome.ok)
    return _result(false, outcome.message);
  load_active_profile();
  if (!vmix_default) {
    log("New profile '" + clean_name + "' set to OBS (this install does not use vMix).");
  }
  _notify_profile_change();
  log(outcome.message);
  return _result(true, outcome.message);
}

void BeaconryState::update_current_values(const Json& values) {
  profile_->update_values(values);
  publish();
}

ActionResult BeaconryState::apply_current_values(const Json& values) {
  // Refused whole, so the working copy never holds half an edit.
  if (auto problem = profile_values_problem(values))
    return _result(false, *problem);
  if (values.is_object() && !values.empty())
    profile_->update_values(values);
  _notify_profile_change();
  return _result(true, "Working copy updated.");
}

ActionResult BeaconryState::save_current_profile(const Json& values) {
  if (auto problem = profile_values_problem(values))
    return _result(false, *problem);
  if (values.is_object() && !values.empty())
    profile_->update_values(values);
  const ProfileSession::Saved saved = profile_->save_active();
  const std::string& message = saved.message;
  const std::string& set_aside_now = saved.set_aside_now;
  // The folder takes writes again: settings.json, unwritten since the start,
  // is brought up to date too, so the dashboard stops reporting the folder.
  if (!settings_manager_->write_problem().empty()) {
    try {
      settings_manager_->save();
    } catch (const FileWriteError&) {
      // Still reported in the status.
    }
  }
  if (!set_aside_now.empty()) {
    log("The unreadable profiles.json was kept as " + set_aside_now + " in the data folder " +
        data_dir_.string() + " before this save.");
  }
  log(message);
  _notify_profile_change();
  return _result(true, message);
}

std::string BeaconryState::_format(const std::string& text) {
  return profile_->format(text);
}

ActionResult BeaconryState::set_title(const std::optional<std::string>& title) {
  const std::string clean = title ? trim(*title) : std::string();
  if (clean.empty())
    return _result(false, "Title cannot be empty.");
  if (auto problem = profile_value_problem(*find_profile_field("title_template"), clean))
    return _result(false, *problem);
  profile_->edit([&](ProfileRecord& record) { record.title_template = clean; });
  ActionResult result = save_current_profile();
  result["title"] = _format(clean);
  return result;
}

ActionResult BeaconryState::set_description(const std::optional<std::string>& description) {
  const std::string clean = description ? trim(*description) : std::string();
  if (auto problem = profile_value_problem(*find_profile_field("description"), clean))
    return _result(false, *problem);
  profile_->edit([&](ProfileRecord& record) { record.description = clean; });
  ActionResult result = save_current_profile();
  result["description"] = working_copy().description;
  return result;
}

namespace {

// The clipboard runs another program, so it is called outside every lock.
ActionResult copy_one(BeaconryState& state, const std::string& text, const char* key,
                      const char* success_log) {
  const OkMessage outcome = copy_to_clipboard(text);
  state.log(outcome.ok ? success_log : outcome.message);
  return _result(outcome.ok, outcome.message, {{key, text}});
}

}  // namespace

ActionResult BeaconryState::copy_title() {
  return copy_one(*this, _format(working_copy().title_template), "title",
                  "Title copied to clipboard.");
}

ActionResult BeaconryState::copy_description() {
  return copy_one(*this, _format(working_copy().description), "description",
                  "Description copied to clipboard.");
}

ActionResult BeaconryState::_copy_title_and_description() {
  const ProfileRecord record = working_copy();
  const std::string title = format_profile_text(record, record.title_template);
  const std::string description = format_profile_text(record, record.description);
  const OkMessage outcome = copy_to_clipboard(trim(title + "\n\n" + description));
  log(outcome.ok ? "Title and description copied to clipboard." : outcome.message);
  return _result(outcome.ok, outcome.message, {{"title", title}, {"description", description}});
}

}  // namespace beaconry
