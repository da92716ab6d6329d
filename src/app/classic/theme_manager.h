#pragma once
// The classic dashboard's one owner of colours, fonts and named styles.
//
// API (kept stable; add, never rename):
//   ThemeManager theme(root, "system");   // nothing applied yet
//   theme.apply();                        // palette, named styles, repaint, listeners
//   theme.set_mode("dark"); theme.toggle();
//   theme.color("accent")                 // "#rrggbb", for screens' own painting
//   theme.qcolor("accent")                // the same as a QColor
//   theme.font(FONT_SECTION)
//   ThemeManager::set_style(widget, "Accent.TButton")   // a named style
//   theme.register_text(edit, /*mono=*/true), register_canvas, register_listbox,
//   register_toplevel: repainted through their palettes on every apply
//   theme.on_change([](const ThemePalette&) {...})
//   status_style(ok, on_card), pill_style(ok): style names for status labels
//
// Named styles are style-sheet rules on the dynamic property "themeStyle";
// the plain kinds ("TButton", "TLabel", "TEntry", ...) are the rules for the
// widget classes themselves. Every colour value of the classic dashboard is
// defined in theme_manager.cpp and nowhere else.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace beaconry {

inline constexpr std::array<const char*, 3> THEME_MODES = {"system", "light", "dark"};

// Key to colour ("#rrggbb"); the key "name" is "light" or "dark".
using ThemePalette = std::map<std::string, std::string>;
extern const ThemePalette LIGHT_PALETTE;
extern const ThemePalette DARK_PALETTE;

enum ThemeFont { FONT_BASE, FONT_SMALL, FONT_BOLD, FONT_SECTION, FONT_TITLE, FONT_MONO };

// The mode itself when it is one of THEME_MODES, else "system".
std::string valid_theme_mode(const std::string& mode);

// The desktop's colour-scheme preference: "light" or "dark". Linux: the XDG
// desktop portal, else GNOME's color-scheme setting, else "light". Windows:
// AppsUseLightTheme in the user's registry.
std::string resolve_system_theme();

// Style names for a status label and a status pill; no value is neutral.
std::string status_style(std::optional<bool> ok, bool on_card = false);
std::string pill_style(std::optional<bool> ok);

class ThemeManager : public QObject {
  Q_OBJECT
 public:
  using Listener = std::function<void(const ThemePalette&)>;
  using SystemThemeResolver = std::function<std::string()>;

  explicit ThemeManager(QWidget* root, const std::string& mode = "system",
                        QObject* parent = nullptr);

  bool is_dark() const;
  const std::string& mode() const { return mode_; }
  const ThemePalette& palette() const { return *palette_; }
  // The active colour for `key`; an unknown key gives `fallback`, or `fg`.
  QString color(const std::string& key, const std::optional<QString>& fallback = {}) const;
  QColor qcolor(const std::string& key) const { return QColor(color(key)); }
  QFont font(ThemeFont which) const;

  std::string resolved_name() const;
  std::string apply();
  void set_mode(const std::string& mode);
  void toggle();
  void on_change(Listener listener);

  template <typename W>
  W* register_text(W* widget, bool mono = false) {
    texts_.push_back({QPointer<QWidget>(widget), mono});
    paint_text(widget, mono);
    return widget;
  }
  template <typename W>
  W* register_canvas(W* widget) {
    canvases_.emplace_back(widget);
    paint_canvas(widget);
    return widget;
  }
  template <typename W>
  W* register_listbox(W* widget) {
    listboxes_.emplace_back(widget);
    paint_listbox(widget);
    return widget;
  }
  template <typename W>
  W* register_toplevel(W* widget) {
    toplevels_.emplace_back(widget);
    paint_toplevel(widget);
    return widget;
  }

  // Gives `widget` the named style (e.g. "Accent.TButton") and re-polishes it.
  static void set_style(QWidget* widget, const std::string& style_name);
  static std::string style_of(const QWidget* widget);

  // The application style sheet for the active palette.
  QString style_sheet() const;
  // Test seam: where the "system" mode asks; empty: resolve_system_theme.
  void set_system_theme_resolver(SystemThemeResolver resolver) {
    system_resolver_ = std::move(resolver);
  }

 private:
  void paint_text(QWidget* widget, bool mono) const;
  void paint_canvas(QWidget* widget) const;
  void paint_listbox(QWidget* widget) const;
  void paint_toplevel(QWidget* widget) const;
  void repaint_registered();
  QString indicator_image(const std::string& shape, const std::string& key) const;

  QPointer<QWidget> root_;
  std::string mode_;
  const ThemePalette* palette_;
  struct TextEntry {
    QPointer<QWidget> widget;
    bool mono = false;
  };
  std::vector<TextEntry> texts_;
  std::vector<QPointer<QWidget>> canvases_;
  std::vector<QPointer<QWidget>> listboxes_;
  std::vector<QPointer<QWidget>> toplevels_;
  std::vector<Listener> listeners_;
  SystemThemeResolver system_resolver_;
  QString mark_dir_;
};

}  // namespace beaconry
