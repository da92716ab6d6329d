#pragma once
// Small builders the settings window and its Facebook tab share: labels,
// buttons and cards in the theme's named styles, and masked fields.
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>

#include "app/classic/beaconry_app.h"
#include "app/classic/theme_manager.h"

namespace beaconry {

// A label in a named style; long texts wrap.
inline QLabel* settings_label(const std::string& text, const std::string& style,
                              QWidget* parent = nullptr) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  ThemeManager::set_style(label, style);
  label->setTextFormat(Qt::PlainText);
  if (text.size() > 60) {
    label->setWordWrap(true);
    label->setMinimumWidth(200);
  }
  return label;
}

// A push button; an empty style leaves it plain.
inline QPushButton* settings_button(const std::string& text, const std::string& style = {},
                                    QWidget* parent = nullptr) {
  auto* button = new QPushButton(QString::fromStdString(text), parent);
  if (!style.empty())
    ThemeManager::set_style(button, style);
  button->setAutoDefault(false);
  return button;
}

// A field for a secret: its input is never shown, copied or dragged out.
inline QLineEdit* settings_secret_field(QWidget* parent = nullptr) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setDragEnabled(false);
  return field;
}

// A card on the page: the surface, its title in the section style.
inline std::pair<QFrame*, QVBoxLayout*> settings_card(const std::string& title,
                                                      QWidget* parent = nullptr) {
  auto* card = new QFrame(parent);
  ThemeManager::set_style(card, "Card.TFrame");
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(6);
  if (!title.empty())
    layout->addWidget(settings_label(title, "CardSection.TLabel", card));
  return {card, layout};
}

// A card inside a card: a framed box with its caption.
inline std::pair<QGroupBox*, QVBoxLayout*> settings_inner_card(const std::string& title,
                                                               QWidget* parent = nullptr) {
  auto* box = new QGroupBox(QString::fromStdString(title), parent);
  ThemeManager::set_style(box, "Card.TLabelframe");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
  return {box, layout};
}

template <typename Fn>
void settings_on_click(QPushButton* button, QObject* context, Fn&& fn) {
  QObject::connect(button, &QPushButton::clicked, context, std::forward<Fn>(fn));
}

// The dialogs, through the window's own (which tests answer).
inline constexpr const char* SETTINGS_DIALOG_TITLE = "Orvane Beaconry";

inline void settings_warning(BeaconryApp& app, QWidget* parent, const std::string& text) {
  if (app.dialogs().warning)
    app.dialogs().warning(parent, SETTINGS_DIALOG_TITLE, QString::fromStdString(text));
}

inline void settings_information(BeaconryApp& app, QWidget* parent, const std::string& text) {
  if (app.dialogs().information)
    app.dialogs().information(parent, SETTINGS_DIALOG_TITLE, QString::fromStdString(text));
}

// The text typed, or nothing when cancelled.
inline std::optional<std::string> settings_ask_text(BeaconryApp& app, QWidget* parent,
                                                    const std::string& title,
                                                    const std::string& prompt, bool masked) {
  if (!app.dialogs().ask_text)
    return std::nullopt;
  const std::optional<QString> answer = app.dialogs().ask_text(
      parent, QString::fromStdString(title), QString::fromStdString(prompt), masked);
  if (!answer)
    return std::nullopt;
  return answer->toStdString();
}

inline bool settings_ask_yes_no(BeaconryApp& app, QWidget* parent, const std::string& question) {
  return app.dialogs().ask_yes_no &&
         app.dialogs().ask_yes_no(parent, SETTINGS_DIALOG_TITLE, QString::fromStdString(question));
}

}  // namespace beaconry
