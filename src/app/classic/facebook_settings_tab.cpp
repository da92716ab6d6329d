/*
 * Builds the Facebook page of the settings window from one JSON snapshot of the application state
 * and turns its buttons into operations on that state. A build creates the sections, binds the
 * named inputs to the shared settings form and then fills the title and description boxes. Typed
 * custom text is held in this tab until a save hands it to the state. Slow work is passed to the
 * app's background runner with copied values, because the tab can be closed or rebuilt before it
 * ends. Operations sent through facebook_action rebuild the page from a fresh snapshot afterwards.
 */
#include "app/classic/facebook_settings_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/classic/beaconry_app.h"
#include "app/classic/classic_widgets.h"
#include "app/classic/settings/settings_widgets.h"
#include "app/classic/settings_window.h"
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"
#include "model/templates.h"

namespace beaconry {

namespace {

// Display text only. The substitution itself is done by format_template_text, so this list has to
// be kept in step with that function by hand.
constexpr const char* kFacebookPlaceholderHint =
    "Placeholders:  {date}  {short_date}  {num_date}  {time}  {name}  {prefix}  {ccli}  "
    "{streaming}";

// A null box reads as empty text, and so does a box holding only white space. The title check in
// save() and the fallback phrases in the preview both rely on that.
std::string facebook_box_text(const QPlainTextEdit* box) {
  return box ? trim(box->toPlainText().toStdString()) : std::string();
}

// The height is fixed from the font at creation: with a line spacing of 15, two lines give 15 * 2
// + 16 = 46 pixels and six lines give 106. The 2 * 6 matches the 6px top and bottom padding that
// restyle() sets, so a change to one needs the other. Tab moves the focus on instead of being
// typed into the text.
QPlainTextEdit* facebook_text_box(int lines) {
  auto* box = new QPlainTextEdit;
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setUndoRedoEnabled(true);
  box->setTabChangesFocus(true);
  const int line = box->fontMetrics().lineSpacing();
  box->setFixedHeight(line * lines + 2 * 6 + 4);
  return box;
}

// The number is aligned to the top of its cell so that it stays level with the first line when the
// text beside it is taller. The caller has to give column 1 the stretch.
QLabel* facebook_step(QGridLayout* grid, int row, const char* number, const char* text) {
  grid->addWidget(settings_label(number, "CardField.TLabel"), row, 0, Qt::AlignTop);
  QLabel* label = settings_label(text, "Surface.TLabel");
  grid->addWidget(label, row, 1);
  return label;
}

}  // namespace

// The app is held by reference and must outlive the tab. The outer layout is made once here and
// kept; a build replaces just the one widget inside it.
FacebookSettingsTab::FacebookSettingsTab(BeaconryApp& app, const Json& snapshot, QWidget* parent)
    : QWidget(parent), app_(app) {
  setObjectName("FacebookSettingsTab");
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  build(snapshot);
}

// The custom title and description are read again from the state, so custom text that was typed
// but not saved is replaced by what the snapshot holds.
void FacebookSettingsTab::rebuild() {
  build(app_.state().snapshot_for_ui());
}

// Used both for the first build and for later ones. Builders assign the member pointers to the
// inputs, so the binding and the filling of the boxes have to come after them.
void FacebookSettingsTab::build(const Json& snapshot) {
  if (content_) {
    // Out of the tree at once; deleted once the event that led here is done.
    content_->hide();
    // Besides leaving the layout, the old content must not be found by name any more: restyle()
    // looks up "MetaAppSection" among the tab's children, and the section being replaced carries
    // the same name as the new one.
    content_->setParent(nullptr);
    content_->deleteLater();
    content_ = nullptr;
  }
  ++build_count_;
  // Read before build_editor() runs, which checks one of the two radio buttons according to
  // use_custom_.
  use_custom_ = flag_of(snapshot, "facebook_use_custom_metadata");
  custom_title_ = text_of(snapshot, "facebook_title_template");
  custom_description_ = text_of(snapshot, "facebook_description");

  auto* scroll = app_.theme().register_canvas(new ScrollingArea(this));
  scroll->setObjectName("FacebookScroll");
  auto* layout = new QVBoxLayout(scroll->inner());
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  layout->addWidget(build_editor(snapshot));
  layout->addWidget(build_connect(snapshot));
  layout->addWidget(build_go_live(snapshot));
  layout->addWidget(build_fallbacks(snapshot));
  // The scrolling area stretches its content to at least the height of the view. This takes up the
  // spare height, so the cards keep their own size at the top.
  layout->addStretch(1);
  content_ = scroll;
  outer_->addWidget(scroll);

  ClassicForm& form = app_.settings_form();
  // The names are bound again on each build because the widgets are new objects and the earlier
  // ones are about to be deleted. The table must stay below the four builders, which set these
  // pointers.
  const std::pair<const char*, QWidget*> named[] = {{"facebook_title", title_box_},
                                                    {"facebook_description", description_box_},
                                                    {"facebook_app_id", app_id_},
                                                    {"facebook_app_secret", app_secret_},
                                                    {"facebook_page_id", page_id_},
                                                    {"facebook_config_id", config_id_},
                                                    {"facebook_redirect_uri", redirect_uri_},
                                                    {"facebook_token_page_id", token_page_id_},
                                                    {"facebook_page_token", page_token_},
                                                    {"facebook_auto_go_live", auto_go_live_}};
  for (const auto& [name, widget] : named)
    form.bind(name, widget);
  // The boxes and preview labels are still empty at this point. This puts the text in, sets the
  // read-only state and colours, and computes the preview from the same snapshot the sections were
  // built from.
  synchronise_from(snapshot);
}

// ---- 1. the Facebook title and description ----

QWidget* FacebookSettingsTab::build_editor(const Json& snapshot) {
  // The boxes and preview labels made here are kept in members and left empty. synchronise_from()
  // fills them, both at the end of a build and whenever the choice changes.
  auto [card, layout] = settings_card("Facebook title and description");
  layout->addWidget(settings_label(
      "This is the text Orvane pushes to Facebook — from Push Titles, Start Live and Push to "
      "Facebook.",
      "CardMuted.TLabel"));
  shared_choice_ = new QRadioButton("Use the same title and description as the main window");
  custom_choice_ = new QRadioButton("Write a Facebook-only title and description");
  ThemeManager::set_style(shared_choice_, "Card.TRadiobutton");
  ThemeManager::set_style(custom_choice_, "Card.TRadiobutton");
  (use_custom_ ? custom_choice_ : shared_choice_)->setChecked(true);
  layout->addWidget(shared_choice_);
  layout->addWidget(custom_choice_);
  // The choice is connected to clicked and not to toggled: setChecked() emits toggled but not
  // clicked, so checking a button from code, here or in copy_from_main(), does not run
  // choose_custom().
  QObject::connect(shared_choice_, &QRadioButton::clicked, this, [this] { choose_custom(false); });
  QObject::connect(custom_choice_, &QRadioButton::clicked, this, [this] { choose_custom(true); });

  // These values are kept so that the preview can be worked out again on each key release without
  // taking a new snapshot of the state.
  speaker_name_ = text_of(snapshot, "speaker_name");
  speaker_prefix_ = text_of(snapshot, "speaker_prefix");
  ccli_ = text_of(snapshot, "ccli_number");
  streaming_ = text_of(snapshot, "streaming_license");

  layout->addWidget(settings_label("Title", "CardField.TLabel"));
  title_box_ = facebook_text_box(2);
  title_box_->setObjectName("FacebookTitleBox");
  layout->addWidget(title_box_);
  layout->addWidget(settings_label("Description", "CardField.TLabel"));
  description_box_ = facebook_text_box(6);
  description_box_->setObjectName("FacebookDescriptionBox");
  layout->addWidget(description_box_);
  // Both boxes are watched for key releases, which is how typing reaches typed(). Filling a box
  // with setPlainText() makes no key event, so text set from code is not mistaken for typing.
  for (QPlainTextEdit* box : {title_box_.data(), description_box_.data()}) {
    app_.theme().register_text(box);
    box->installEventFilter(this);
  }
  layout->addWidget(settings_label(kFacebookPlaceholderHint, "CardMuted.TLabel"));

  auto [preview, preview_layout] = settings_inner_card("Facebook will receive");
  preview_title_ = settings_label("", "CardField.TLabel");
  preview_title_->setObjectName("FacebookPreviewTitle");
  preview_description_ = settings_label("", "CardMuted.TLabel");
  preview_description_->setObjectName("FacebookPreviewDescription");
  preview_description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_layout->addWidget(preview_title_);
  preview_layout->addWidget(preview_description_);
  layout->addWidget(preview);

  auto* buttons = new QHBoxLayout;
  QPushButton* copy = settings_button("Copy from main window", "Small.TButton");
  QPushButton* save_button = settings_button("Save");
  QPushButton* save_push = settings_button("Save and Push to Facebook", "Accent.TButton");
  buttons->addWidget(copy);
  buttons->addStretch(1);
  buttons->addWidget(save_button);
  buttons->addWidget(save_push);
  layout->addLayout(buttons);
  // The copy changes this tab alone. The two save buttons share one method, and its argument says
  // whether a push follows the save.
  settings_on_click(copy, this, [this] { copy_from_main(); });
  settings_on_click(save_button, this, [this] { save(false); });
  settings_on_click(save_push, this, [this] { save(true); });
  return card;
}

// Acts on the release because the character is inserted on the press, so the box already holds the
// new text. The event is passed on and not consumed, and the box handles it as usual. A box from
// an earlier build no longer matches the members and is ignored.
bool FacebookSettingsTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease &&
      (watched == title_box_.data() || watched == description_box_.data()))
    typed();
  return QWidget::eventFilter(watched, event);
}

// Changes the choice in this tab only; the state learns of it through save(). The custom text
// stays in its members while the shared text is shown, so switching back brings it up again.
void FacebookSettingsTab::choose_custom(bool custom) {
  use_custom_ = custom;
  synchronise();
}

// Fetches the main window's current texts from the state, so the shared view shows them as they
// are now and not as they were when the tab was built.
void FacebookSettingsTab::synchronise() {
  if (title_box_ && description_box_)
    synchronise_from(app_.state().snapshot_for_ui());
}

void FacebookSettingsTab::synchronise_from(const Json& snapshot) {
  if (!title_box_ || !description_box_)
    return;
  std::string title;
  std::string description;
  if (use_custom_) {
    // A blank custom text starts from the main one. With custom_title_ "  " and a main template of
    // "Service {date}", the box shows "Service {date}"; with custom_title_ "Live now" it shows
    // "Live now". Title and description are decided separately.
    title = trim(custom_title_).empty() ? text_of(snapshot, "title_template") : custom_title_;
    description =
        trim(custom_description_).empty() ? text_of(snapshot, "description") : custom_description_;
    // The starting text becomes the custom text at once, so a later change to the main template
    // does not alter it while it is held here.
    custom_title_ = title;
    custom_description_ = description;
  } else {
    title = text_of(snapshot, "title_template");
    description = text_of(snapshot, "description");
  }
  // Refreshed together with the texts, so that the preview does not mix new templates with an old
  // speaker name or licence number.
  speaker_name_ = text_of(snapshot, "speaker_name");
  speaker_prefix_ = text_of(snapshot, "speaker_prefix");
  ccli_ = text_of(snapshot, "ccli_number");
  streaming_ = text_of(snapshot, "streaming_license");
  title_box_->setPlainText(QString::fromStdString(title));
  description_box_->setPlainText(QString::fromStdString(description));
  // The shared text belongs to the main window, so it can be read and selected here but not
  // edited.
  title_box_->setReadOnly(!use_custom_);
  description_box_->setReadOnly(!use_custom_);
  restyle();
  // Has to come after the boxes are filled, since the preview is computed from what they contain.
  refresh_preview();
}

// Colours are looked up in the theme on each call, and synchronise_from() makes that call, so a
// change of choice and a rebuild both end with matching colours.
void FacebookSettingsTab::restyle() {
  const ThemeManager& theme = app_.theme();
  // The Meta app section's header sits on its card, not on the page.
  if (auto* meta = findChild<CollapsibleSection*>("MetaAppSection"))
    meta->header()->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; }").arg(theme.color("surface")));
  // The shared, read-only text gets the muted pair of colours, which tells the user that typing
  // has no effect there.
  const QString background = theme.color(use_custom_ ? "field" : "surface_alt");
  const QString text = theme.color(use_custom_ ? "fg" : "fg_muted");
  for (QPlainTextEdit* box : {title_box_.data(), description_box_.data()}) {
    if (!box)
      continue;
    // palette() returns a read-only reference, so a copy is changed and set back. Base is the
    // ground behind the text and Text is the colour of the letters.
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(background));
    palette.setColor(QPalette::Text, QColor(text));
    box->setPalette(palette);
    // The registered text's ring and margin, in this choice's colours.
    box->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                       " padding: 6px 8px; selection-background-color: %4;"
                       " selection-color: %5; }"
                       " QPlainTextEdit:focus { border-color: %6; }")
            .arg(background, text, theme.color("border"), theme.color("select_bg"),
                 theme.color("select_fg"), theme.color("accent")));
  }
}

// Copies the boxes into the custom text, trimmed, while the boxes themselves are left alone so
// that the cursor does not move.
void FacebookSettingsTab::typed() {
  if (!title_box_ || !description_box_)
    return;
  // Read-only boxes still send key releases, for example from the arrow keys. Without this test,
  // such a key under the shared choice would overwrite the custom text with the main window's
  // text.
  if (use_custom_) {
    custom_title_ = facebook_box_text(title_box_);
    custom_description_ = facebook_box_text(description_box_);
  }
  refresh_preview();
}

// Works from the text in the boxes and not from the state, so unsaved typing shows up immediately.
// The fallback phrases are chosen after formatting, so they also appear when the formatted result
// is empty.
void FacebookSettingsTab::refresh_preview() {
  if (!preview_title_ || !preview_description_)
    return;
  const std::string title = format_template_text(facebook_box_text(title_box_), speaker_name_,
                                                 speaker_prefix_, ccli_, streaming_);
  const std::string description = format_template_text(
      facebook_box_text(description_box_), speaker_name_, speaker_prefix_, ccli_, streaming_);
  preview_title_->setText(QString::fromStdString(title.empty() ? "(no title yet)" : title));
  preview_description_->setText(
      QString::fromStdString(description.empty() ? "(no description)" : description));
}

void FacebookSettingsTab::copy_from_main() {
  if (!title_box_)
    return;
  // Comes before the snapshot below, so that values the form hands to the state are among those
  // copied.
  app_.push_form_values();
  // Set by hand because checking the button from code does not emit clicked, and choose_custom()
  // is therefore not called.
  use_custom_ = true;
  if (custom_choice_)
    custom_choice_->setChecked(true);
  const Json snapshot = app_.state().snapshot_for_ui();
  // Replaces the custom text held so far. synchronise() then shows it, and nothing is stored until
  // the user saves.
  custom_title_ = text_of(snapshot, "title_template");
  custom_description_ = text_of(snapshot, "description");
  synchronise();
}

// The texts are read here on the UI thread and copied into the operation, which must not touch
// widgets. Later typing does not change what is being saved.
void FacebookSettingsTab::save(bool push) {
  if (!title_box_)
    return;
  const bool custom = use_custom_;
  const std::string title = facebook_box_text(title_box_);
  const std::string description = facebook_box_text(description_box_);
  // Only the title is required, and only for custom text; an empty description is accepted. Under
  // the shared choice an empty title passes, because that text is not sent from here.
  if (custom && title.empty()) {
    settings_warning(app_, this, "Type a Facebook title before saving.");
    return;
  }
  app_.run_background([&state = app_.state(), custom, title, description, push] {
    // With the shared choice no text is passed at all, just the false flag, so the main window's
    // text shown in the boxes is not handed over as Facebook text.
    const ActionResult saved = custom
                                   ? state.set_facebook_metadata(title, description, true)
                                   : state.set_facebook_metadata(std::nullopt, std::nullopt, false);
    // A failed save ends the operation and its result is the one returned. With push set and a
    // good save, the result of the push is returned instead.
    if (!push || !flag_of(saved, "ok"))
      return saved;
    return state.push_facebook_metadata();
  });
}

// ---- 2. connecting the Page ----

QWidget* FacebookSettingsTab::build_connect(const Json& snapshot) {
  // The default covers a snapshot without this entry: the card is then built from an empty object.
  const Json status = snapshot.value("facebook_oauth", Json::object());
  const bool connected = flag_of(status, "connected");
  const bool configured = flag_of(status, "configured");
  auto [card, layout] = settings_card("Step 1 — Connect your Facebook Page");

  // Connected is tested before configured. With connected true and configured false the line still
  // says Connected, while the note about the Meta app below is left out and the credentials
  // section starts open.
  QLabel* line = nullptr;
  if (connected) {
    const std::string page = text_of(status, "page_name");
    line = settings_label(
        page.empty() ? std::string("Connected") : std::string("Connected — Page: ").append(page),
        "CardOk.TLabel");
  } else if (configured) {
    line =
        settings_label("Not signed in yet — click Sign in with Facebook below.", "CardWarn.TLabel");
  } else {
    line = settings_label("This copy has no Meta app yet — add one below, then sign in.",
                          "CardWarn.TLabel");
  }
  line->setObjectName("FacebookConnectionLine");
  layout->addWidget(line);
  if (configured) {
    std::string note = text_of(status, "identity_source") == "builtin"
                           ? "Uses the built-in Orvane app — nothing for you to set up."
                           : "Uses the Meta app saved on this computer.";
    note +=
        " Sign in with the Facebook account that manages your Page and approve the Page when "
        "Facebook asks. Orvane stores only a Page token, never your password.";
    layout->addWidget(settings_label(note, "CardMuted.TLabel"));
  }

  auto* buttons = new QHBoxLayout;
  QPushButton* sign_in_button = settings_button("Sign in with Facebook", "Accent.TButton");
  QPushButton* test = settings_button("Test Connection", "Small.TButton");
  buttons->addWidget(sign_in_button);
  buttons->addWidget(test);
  settings_on_click(sign_in_button, this, [this] { sign_in(); });
  settings_on_click(test, this, [this] { test_connection(); });
  if (connected) {
    QPushButton* sign_out = settings_button("Sign out", "Small.TButton");
    buttons->addWidget(sign_out);
    settings_on_click(sign_out, this, [this] {
      // The operation captures the state and not the tab, since the tab may be gone by the time it
      // runs. Going through facebook_action brings the connection line and the buttons up to date
      // afterwards.
      facebook_action([&state = app_.state()] { return state.disconnect_facebook(); });
    });
  }
  QPushButton* finish = settings_button("Finish sign-in (paste URL)", "Small.TButton");
  buttons->addWidget(finish);
  buttons->addStretch(1);
  settings_on_click(finish, this, [this] { finish_sign_in(); });
  layout->addLayout(buttons);

  // The row exists only while the status names a live video. Clearing it rebuilds the tab, and the
  // row goes once the state reports no id.
  const std::string live_video = text_of(status, "last_live_video_id");
  if (!live_video.empty()) {
    auto* row = new QHBoxLayout;
    std::string text("Orvane owns live video ");
    text.append(live_video).append(" — pushes update this stream.");
    row->addWidget(settings_label(text, "CardMuted.TLabel"), 1);
    QPushButton* clear = settings_button("Clear", "Small.TButton");
    settings_on_click(clear, this, [this] {
      facebook_action([&state = app_.state()] { return state.clear_facebook_live_video(); });
    });
    row->addWidget(clear);
    layout->addLayout(row);
  }

  // Starts open when no app is configured, as signing in needs one, and closed otherwise. A
  // rebuild makes a new section, so a state the user clicked is not carried over.
  auto* section = new CollapsibleSection(
      configured ? QStringLiteral("Meta app credentials")
                 : QStringLiteral("Add your Meta app  (one time, required to sign in)"),
      !configured, card);
  // restyle() finds the section by this exact name to put the header on the card's colour.
  section->setObjectName("MetaAppSection");
  auto* body = new QVBoxLayout(section->body());
  body->setContentsMargins(0, 4, 0, 0);
  body->setSpacing(6);
  body->addWidget(settings_label(
      "Paste the App ID and App Secret from your Meta app's Settings > Basic page on "
      "developers.facebook.com. They are stored in the system's credential store and are needed "
      "once per computer. The fields reopen blank: leave them empty unless you are replacing "
      "them.",
      "CardMuted.TLabel"));
  auto* grid = new QGridLayout;
  app_id_ = new QLineEdit;
  app_secret_ = settings_secret_field();
  page_id_ = new QLineEdit;
  config_id_ = new QLineEdit;
  // Prefilled from the status, unlike the four fields above. sign_in() therefore leaves it out
  // when it decides whether the user has entered something to save.
  redirect_uri_ = new QLineEdit(QString::fromStdString(text_of(status, "redirect_uri")));
  const struct {
    const char* label;
    QLineEdit* field;
  } rows[] = {{"Meta App ID", app_id_},
              {"Meta App Secret", app_secret_},
              {"Page ID (optional)", page_id_},
              {"Login Config ID (optional)", config_id_},
              {"Redirect URI", redirect_uri_}};
  int row = 0;
  for (const auto& [label, field] : rows) {
    grid->addWidget(settings_label(label, "CardField.TLabel"), row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  }
  QPushButton* look_up = settings_button("Look Up", "Small.TButton");
  // Row 2 is the Page ID row in the table above. Moving or inserting a row before it means
  // changing this number as well.
  grid->addWidget(look_up, 2, 2);
  grid->setColumnStretch(1, 1);
  settings_on_click(look_up, this, [this] {
    facebook_action([&state = app_.state()] { return state.lookup_facebook_page_id(); });
  });
  body->addLayout(grid);
  body->addWidget(
      settings_label("Page ID is optional: Orvane asks Facebook for your Pages during sign-in "
                     "(pages_show_list). Fill it in only if sign-in cannot find the right Page.",
                     "CardMuted.TLabel"));
  // The warning and its button appear only while an id is saved. After clearing, the rebuild asks
  // the status again and leaves both out if it is gone.
  if (flag_of(status, "config_id_saved")) {
    body->addWidget(settings_label(
        "A Login Configuration ID is saved, so Facebook takes permissions from that configuration "
        "in your Meta app — not from Orvane. Make sure it grants pages_show_list, or clear it to "
        "let Orvane request the permissions itself.",
        "CardWarn.TLabel"));
    QPushButton* clear_config = settings_button("Clear Login Config ID", "Small.TButton");
    settings_on_click(clear_config, this, [this] {
      facebook_action([&state = app_.state()] { return state.clear_facebook_login_config(); });
    });
    body->addWidget(clear_config, 0, Qt::AlignLeft);
  }
  body->addWidget(settings_label(
      "Add this exact Redirect URI to your Meta app under Facebook Login > Settings > Valid OAuth "
      "Redirect URIs.",
      "CardMuted.TLabel"));
  QPushButton* save_credentials = settings_button("Save app credentials");
  settings_on_click(save_credentials, this, [this] { save_app_credentials(); });
  body->addWidget(save_credentials, 0, Qt::AlignLeft);
  layout->addWidget(section);
  return card;
}

// Reads the fields on the UI thread into plain strings that a background operation can own; a
// missing field reads as empty. The list is positional, with config_id before redirect_uri,
// whereas save_facebook_setup() takes redirect_uri first.
FacebookSettingsTab::MetaAppFields FacebookSettingsTab::meta_app_fields() const {
  const auto text = [](const QPointer<QLineEdit>& field) {
    return field ? trim(field->text().toStdString()) : std::string();
  };
  return {text(app_id_), text(app_secret_), text(page_id_), text(config_id_), text(redirect_uri_)};
}

// Runs an operation in the background and then rebuilds the tab, whether it succeeded or failed.
// The rebuild creates new input fields, so anything the operation needs from them has to be copied
// beforehand.
void FacebookSettingsTab::facebook_action(std::function<ActionResult()> operation) {
  // Becomes null if the tab is destroyed while the operation runs. The app is captured separately,
  // so that the result can still be handled without going through the tab.
  QPointer<FacebookSettingsTab> tab(this);
  BeaconryApp* app = &app_;
  // The hand-back runs on the UI thread and only while the window is open.
  app_.run_background(std::move(operation), [tab, app](const ActionResult& result) {
    if (tab)
      tab->rebuild();
    app->handle_result(result);
  });
}

void FacebookSettingsTab::sign_in() {
  const MetaAppFields fields = meta_app_fields();
  facebook_action([&state = app_.state(), fields] {
    // Credentials are saved first only if one of these four was filled in. All blank goes straight
    // to connecting with what is already stored; an App ID alone is enough to cause a save, and a
    // failed save stops the sign-in.
    if (!fields.app_id.empty() || !fields.app_secret.empty() || !fields.page_id.empty() ||
        !fields.config_id.empty()) {
      const ActionResult saved = state.save_facebook_setup(
          fields.app_id, fields.app_secret, fields.page_id, fields.redirect_uri, fields.config_id);
      if (!flag_of(saved, "ok"))
        return saved;
    }
    return state.connect_facebook();
  });
}

void FacebookSettingsTab::test_connection() {
  QPointer<FacebookSettingsTab> tab(this);
  BeaconryApp* app = &app_;
  // Always its own dialog, never the result handler's.
  app_.run_background([&state = app_.state()] { return state.test_facebook_connection(); },
                      [tab, app](const ActionResult& result) {
                        std::string message = text_of(result, "message");
                        if (message.empty())
                          message = "Facebook connection test finished.";
                        // The dialog needs a parent even when the tab was closed during the test,
                        // so the main window stands in for it.
                        QWidget* parent = tab ? static_cast<QWidget*>(tab.data()) : app->root();
                        if (flag_of(result, "ok"))
                          settings_information(*app, parent, message);
                        else
                          settings_warning(*app, parent, message);
                        // Requested after a failed test as well as after a good one. The tab
                        // itself is not rebuilt, so text in its fields stays.
                        app->refresh_status_async();
                      });
}

void FacebookSettingsTab::finish_sign_in() {
  const std::optional<std::string> pasted = settings_ask_text(
      app_, this, SETTINGS_DIALOG_TITLE,
      "If the browser finished Facebook login but the app did not notice,\npaste the full "
      "redirect URL from the browser address bar here\n(it starts with "
      "http://localhost:8789/facebook/callback):",
      false);
  // A cancelled dialog gives no value and an empty confirmation gives blank text; both leave the
  // sign-in untouched.
  if (!pasted || trim(*pasted).empty())
    return;
  const std::string url = trim(*pasted);
  app_.run_background(
      [&state = app_.state(), url] { return state.submit_facebook_manual_redirect(url); });
}

void FacebookSettingsTab::save_app_credentials() {
  const MetaAppFields fields = meta_app_fields();
  // Read before the work starts, because widgets may be used on the UI thread only. A missing
  // checkbox counts as off.
  const bool auto_go_live = auto_go_live_ && auto_go_live_->isChecked();
  facebook_action([&state = app_.state(), fields, auto_go_live] {
    // The go-live choice goes into the profile before the credentials are tried, so it does not
    // depend on their outcome. The result returned is that of the credentials.
    state.update_current_values({{"facebook_auto_go_live", auto_go_live}});
    state.save_current_profile();
    return state.save_facebook_setup(fields.app_id, fields.app_secret, fields.page_id,
                                     fields.redirect_uri, fields.config_id);
  });
}

// ---- 3. going live through the API ----

QWidget* FacebookSettingsTab::build_go_live(const Json& snapshot) {
  auto [card, layout] = settings_card("Step 2 — Go live through the API");
  layout->addWidget(settings_label(
      "Facebook only lets Orvane edit a live video that Orvane created. Start the broadcast here "
      "— not in Facebook Live Producer — and the title/description above will push every time, "
      "exactly like YouTube.",
      "CardMuted.TLabel"));
  auto* steps = new QGridLayout;
  steps->setHorizontalSpacing(8);
  facebook_step(steps, 0, "1.",
                "Create Live + Push vMix — Orvane creates the Facebook live video and sends its "
                "fresh stream key to vMix.");
  facebook_step(steps, 1, "2.",
                "Start your encoder, then Push to Facebook to send the title and description.");
  facebook_step(steps, 2, "3.", "Go Live on the Page. Start Live runs all of this in one click.");
  steps->setColumnStretch(1, 1);
  layout->addLayout(steps);

  auto* buttons = new QHBoxLayout;
  QPushButton* create = settings_button("Create Live + Push vMix", "Accent.TButton");
  QPushButton* push = settings_button("Push to Facebook");
  QPushButton* open = settings_button("Open Facebook", "Small.TButton");
  buttons->addWidget(create);
  buttons->addWidget(push);
  buttons->addWidget(open);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  settings_on_click(create, this, [this] { create_live(); });
  settings_on_click(push, this, [this] {
    // The form's values are handed to the state on the UI thread before the push starts, so the
    // background work uses them and does not need the widgets.
    app_.push_form_values();
    app_.run_background([&state = app_.state()] { return state.push_facebook_metadata(); });
  });
  // The action is found by this text, so it has to match the name the app uses for it.
  settings_on_click(open, this, [this] { app_.trigger_action("Open Facebook"); });

  auto_go_live_ =
      new QCheckBox("Start Live should also click Go Live in the Facebook browser session");
  ThemeManager::set_style(auto_go_live_, "Card.TCheckbutton");
  // Set before the signal is connected. In the other order, building the tab with the option on
  // would call auto_go_live_toggled() and save the profile again.
  auto_go_live_->setChecked(flag_of(snapshot, "facebook_auto_go_live"));
  QObject::connect(auto_go_live_, &QCheckBox::toggled, this,
                   [this](bool on) { auto_go_live_toggled(on); });
  layout->addWidget(auto_go_live_);
  return card;
}

// Saves the setup on every click, also with blank fields, where sign_in() skips that step. The
// live video is created only if the save reports ok.
void FacebookSettingsTab::create_live() {
  app_.push_form_values();
  const MetaAppFields fields = meta_app_fields();
  app_.run_background([&state = app_.state(), fields] {
    const ActionResult saved = state.save_facebook_setup(
        fields.app_id, fields.app_secret, fields.page_id, fields.redirect_uri, fields.config_id);
    if (!flag_of(saved, "ok"))
      return saved;
    return state.create_facebook_live_video();
  });
}

// Takes effect immediately, without a save button: the profile is written directly in this call,
// and the result is shown by the app's usual handler.
void FacebookSettingsTab::auto_go_live_toggled(bool on) {
  BeaconryState& state = app_.state();
  state.update_current_values({{"facebook_auto_go_live", on}});
  app_.handle_result(state.save_current_profile());
}

// ---- 4. the fallbacks ----

QWidget* FacebookSettingsTab::build_fallbacks(const Json& snapshot) {
  // Closed at first and closed again after each rebuild. It has no parent yet; adding it to the
  // layout in build() gives it one.
  auto* section = new CollapsibleSection(
      QStringLiteral("If the API path is blocked  (Page token, browser sign-in, stream key)"),
      false);
  section->setObjectName("FallbackSection");
  auto* body = new QVBoxLayout(section->body());
  body->setContentsMargins(14, 12, 14, 12);
  body->setSpacing(8);
  body->addWidget(settings_label(
      "Use these only when Step 1 and Step 2 cannot be used — for example while your Meta app is "
      "still waiting on App Review, or when someone else already started the live in Facebook "
      "Live Producer.",
      "CardMuted.TLabel"));

  auto [token_card, token_layout] =
      settings_inner_card("Page Access Token  (no Meta developer app needed)");
  token_layout->addWidget(settings_label(
      "Paste a token from Business Suite (Business Settings > System Users > Generate Token — set "
      "expiry to Never) or Graph API Explorer. With the Page ID filled in, Orvane fetches the "
      "Page token itself. This gives the same API powers as signing in.",
      "CardMuted.TLabel"));
  auto* grid = new QGridLayout;
  // Separate from the Page ID of the Meta app section and bound under its own name. The token
  // connection reads this field alone.
  token_page_id_ = new QLineEdit;
  page_token_ = settings_secret_field();
  grid->addWidget(settings_label("Page ID (optional)", "CardField.TLabel"), 0, 0);
  grid->addWidget(token_page_id_, 0, 1);
  grid->addWidget(settings_label("Page Access Token", "CardField.TLabel"), 1, 0);
  grid->addWidget(page_token_, 1, 1);
  grid->setColumnStretch(1, 1);
  token_layout->addLayout(grid);
  QPushButton* connect_token = settings_button("Connect with Page Token");
  settings_on_click(connect_token, this, [this] { connect_with_page_token(); });
  token_layout->addWidget(connect_token, 0, Qt::AlignLeft);
  body->addWidget(token_card);

  const Json browser = snapshot.value("facebook_browser_assist", Json::object());
  auto [browser_card, browser_layout] =
      settings_inner_card("Browser Sign-In  (types into Live Producer — no API)");
  std::string browser_note(
      "Opens Facebook Live Producer in a separate Chrome window that Orvane drives. You sign in "
      "there once; Orvane then types the title and description into the page itself. It works on "
      "a live Orvane did not create, but it breaks whenever Facebook changes the page layout. "
      "Session: ");
  // The session word is fixed when the section is built. The buttons below do not rebuild the tab,
  // so the text changes with the next build.
  browser_note.append(flag_of(browser, "running") ? "Open" : "Closed").append(".");
  browser_layout->addWidget(settings_label(browser_note, "CardMuted.TLabel"));
  auto* browser_buttons = new QHBoxLayout;
  QPushButton* open_sign_in = settings_button("Open Facebook (Sign-In)", "Small.TButton");
  QPushButton* open_metadata = settings_button("Open Metadata Area", "Small.TButton");
  QPushButton* diagnostics = settings_button("Capture Diagnostics", "Small.TButton");
  for (QPushButton* button : {open_sign_in, open_metadata, diagnostics})
    browser_buttons->addWidget(button);
  browser_buttons->addStretch(1);
  browser_layout->addLayout(browser_buttons);
  // This button and the next hand the form's values over first, so that the browser session works
  // with the current ones. Capturing diagnostics does without that step.
  settings_on_click(open_sign_in, this, [this] {
    app_.push_form_values();
    app_.run_background(
        [&state = app_.state()] { return state.connect_facebook_browser_assist(); });
  });
  settings_on_click(open_metadata, this, [this] {
    app_.push_form_values();
    app_.run_background([&state = app_.state()] { return state.open_facebook_metadata_area(); });
  });
  settings_on_click(diagnostics, this, [this] {
    app_.run_background(
        [&state = app_.state()] { return state.capture_facebook_browser_diagnostics(); });
  });
  body->addWidget(browser_card);

  auto [key_card, key_layout] = settings_inner_card("Stream key only  (video, never metadata)");
  // A profile without vMix has no vMix destination to show or push to.
  const bool uses_vmix = flag_of(snapshot, "vmix_enabled");
  std::string key_line("Facebook stream key: ");
  key_line.append(flag_of(snapshot, "facebook_stream_credentials_saved") ? "Saved" : "Missing");
  // The destination is named only for profiles that use vMix. If the snapshot has no entry for it,
  // the line reads "vMix destination: 2".
  if (uses_vmix) {
    key_line.append("   |   vMix destination: ")
        .append(std::to_string(snapshot.value("facebook_vmix_destination", 2)));
  }
  key_line.append(
      "   |   A stream key routes video only — it never updates the title or description.");
  key_layout->addWidget(settings_label(key_line, "CardMuted.TLabel"));
  auto* key_buttons = new QHBoxLayout;
  QPushButton* set_key = settings_button("Set Facebook Stream Key", "Small.TButton");
  QPushButton* push_key = settings_button("Push Facebook to vMix", "Small.TButton");
  push_key->setVisible(uses_vmix);
  QPushButton* disconnect = settings_button("Disconnect Facebook", "Small.TButton");
  for (QPushButton* button : {set_key, push_key, disconnect})
    key_buttons->addWidget(button);
  key_buttons->addStretch(1);
  key_layout->addLayout(key_buttons);
  settings_on_click(set_key, this,
                    [this] { SettingsWindow::ask_stream_key(app_, this, "facebook"); });
  settings_on_click(push_key, this, [this] {
    app_.run_background(
        [&state = app_.state()] { return state.push_vmix_destination("facebook"); });
  });
  // The same operation as Sign out in the first card, but offered here whether or not the status
  // says connected.
  settings_on_click(disconnect, this, [this] {
    facebook_action([&state = app_.state()] { return state.disconnect_facebook(); });
  });
  body->addWidget(key_card);
  return section;
}

void FacebookSettingsTab::connect_with_page_token() {
  const std::string token = page_token_ ? trim(page_token_->text().toStdString()) : std::string();
  // An empty token is refused here, through the same handler that shows other results, without
  // starting background work or rebuilding the tab.
  if (token.empty()) {
    app_.handle_result(_result(false, "Paste a Facebook Page access token first."));
    return;
  }
  const std::string page_id =
      token_page_id_ ? trim(token_page_id_->text().toStdString()) : std::string();
  // Token and page id are copied into the operation, and the rebuild that follows replaces both
  // fields. The page id is optional and is passed as an empty string when left blank.
  facebook_action([&state = app_.state(), token, page_id] {
    return state.connect_facebook_with_page_token(token, page_id);
  });
}

}  // namespace beaconry
