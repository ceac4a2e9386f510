// The display project: the pages of the virtual display and the components on
// them, read from a small text file (sim/display/page0.txt shows the format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::display {

enum class Kind : std::uint8_t { bar, indicator, text, button };

std::string_view kind_name(Kind kind);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A component as the project defines it and as the display holds it now.
struct Component {
  std::string name;
  Kind kind = Kind::text;
  std::uint8_t id = 0;
  Rect place;
  std::int64_t val = 0;      // bar, indicator
  std::string txt;           // text, button
  std::size_t maxl = 0;      // text, button: longest text kept
  std::string label;         // caption drawn with an indicator

  bool has_val() const { return kind == Kind::bar || kind == Kind::indicator; }
  bool has_txt() const { return kind == Kind::text || kind == Kind::button; }
};

struct Page {
  std::uint8_t id = 0;
  std::string name;
  std::vector<Component> components;

  // The component of that name, or null.
  const Component* find(std::string_view name) const;
  Component* find(std::string_view name);
};

struct Project {
  int width = 480;
  int height = 272;
  std::vector<Page> pages;

  const Page* page(std::uint8_t id) const;
  Page* page(std::uint8_t id);

  // Reads a project; throws sim::InputError naming `origin` and the line.
  static Project parse(std::string_view text, const std::string& origin);
  // Reads a project file; throws sim::InputError if it cannot be read.
  static Project load(const std::string& path);
  // The project of the dosing station (sim/display/page0.txt, built in).
  static Project builtin();
};

// The text of the built-in project file.
std::string_view builtin_project_text();

}  // namespace sim::display
