#pragma once
// The operator's profile session: the stored profiles, which one is active,
// its working copy and which stream keys it has. Its re-entrant lock (the
// state lock) guards all of that and is never held across a credential-store
// read or any call out; the credential store serialises its own calls.
// Writers hold it through a save; readers never take it: every change
// publishes an immutable copy of what they read, replaced whole.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile_access.h"
#include "foundation/action_result.h"
#include "foundation/desktop.h"
#include "model/profile_record.h"
#include "stores/credential_manager.h"
#include "stores/profile_manager.h"

namespace beaconry {

// `text` with the record's speaker and licence placeholders filled in.
std::string format_profile_text(const ProfileRecord& record, std::string_view text);

// The Facebook wording: the raw templates (the shared ones unless the record
// has its own), and both formatted.
std::string facebook_title_template(const ProfileRecord& record);
std::string facebook_description_template(const ProfileRecord& record);
struct FacebookMetadata {
  std::string title;
  std::string description;
};
FacebookMetadata facebook_metadata(const ProfileRecord& record);

class ProfileSession {
 public:
  struct Hooks {
    std::function<void(const std::string&)> log;
    // Runs under the session lock whenever the working copy's values are
    // replaced or edited from outside values, so the vMix client is
    // re-pointed in the same order; it may take only a leaf lock.
    std::function<void(const ProfileRecord&)> values_applied;
  };

  // What the profile store found while loading, for the log at start.
  struct StoreFindings {
    std::string recovered_from;
    bool unreadable_in_place = false;
    std::vector<std::string> repaired_names;
    std::string write_problem;
    std::string limit_notice;  // the file was over a limit: what was kept, where
  };

  // Why profiles.json cannot be written (empty when it can), and the file an
  // unreadable one was kept as until the operator saved over it (else empty).
  struct StorageState {
    std::string write_problem;
    std::string recovered_from;
  };

  struct Saved {
    std::string message;
    // The unreadable file this very save moved aside; empty when none did.
    std::string set_aside_now;
  };

  // What the readers see: one consistent copy as of the last change.
  struct Published {
    ProfileView view;
    std::string credential_store_problem;
    StorageState storage;
    // Shared between copies until a profile is added or the file reloaded.
    std::shared_ptr<const std::vector<std::string>> profile_names;
  };

  // `max_profiles` bounds what profiles.json may hold (the store's limit
  // unless given); `write_hook` is the store's test seam.
  ProfileSession(const std::filesystem::path& profiles_file, const CredentialManager& credentials,
                 Hooks hooks, std::size_t max_profiles = kProfilesMaxCount,
                 std::function<void()> write_hook = {});

  // The last published copy; never waits for a save.
  std::shared_ptr<const Published> published() const;
  ProfileSession(const ProfileSession&) = delete;
  ProfileSession& operator=(const ProfileSession&) = delete;

  std::string active_profile_name() const;
  ProfileRecord working_copy() const;
  std::map<std::string, bool> credential_flags() const;
  // Why some stream keys could not be read; empty when all were.
  std::string credential_store_problem() const;
  ProfileView view() const;
  bool edit_if_active(const std::string& profile_name,
                      const std::function<void(ProfileRecord&)>& edit);
  // Edits the working copy of whichever profile is active.
  void edit(const std::function<void(ProfileRecord&)>& edit);
  // `text` formatted with the working copy's placeholders.
  std::string format(const std::string& text) const;

  std::vector<std::string> profile_names() const;
  // The stored names and the view, read together (from the published copy).
  struct Listing {
    std::vector<std::string> profile_names;
    ProfileView view;
  };
  Listing listing() const;
  ProfileList stored_profiles() const;
  ActionResult list_profiles() const;
  // The same answer already encoded (compact), from each profile's kept text.
  std::string list_profiles_text() const;

  // Makes the store's active profile the working copy and reads its flags.
  void load_active();
  OkMessage select(const std::string& clean_name);
  // A new profile; with `vmix_default` false it is stored with vMix off.
  OkMessage create(const std::string& name, bool vmix_default);
  // The known fields among `values` onto the working copy; others are ignored.
  void update_values(const Json& values);
  // Saves the working copy under the active name. Throws as the store does.
  Saved save_active();

  StoreFindings store_findings() const;
  StorageState storage_state() const;

  // Asks the credential store, outside the lock (a keyring may take seconds
  // to answer), and keeps the answer if `profile_name` is still active.
  void refresh_credential_flags(const std::string& profile_name);
  // Asks again only while the last answer was "could not be read".
  void recheck_unreadable_credential_flags();

 private:
  void apply_locked(const ProfileRecord& record);
  // Replaces the published copy with the state as it is now; under mutex_.
  void publish_locked();
  StorageState storage_state_locked() const;

  const CredentialManager& credentials_;
  Hooks hooks_;
  mutable std::recursive_mutex mutex_;
  ProfileManager profiles_;  // not thread-safe: every call under mutex_
  std::string active_profile_name_;
  ProfileRecord working_;
  std::map<std::string, bool> credential_flags_;
  // Whose keys the flags describe, and why some could not be read (empty
  // when all were): a locked keyring keeps the last answer it gave.
  std::string credential_flags_profile_;
  std::string credential_store_problem_;
  // The kept-aside profiles file the operator has since saved over; the
  // status shows the store's kept-aside file only while it differs.
  std::string profiles_recovery_seen_;

  // Only ever held to copy or replace the pointer.
  mutable std::mutex published_mutex_;
  std::shared_ptr<const Published> published_;
};

}  // namespace beaconry
