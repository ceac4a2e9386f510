// The English meaning of the German words on the display's page (the
// component names and captions of the display project), for views that show
// the page to people who do not read German.
#pragma once

#include <optional>
#include <string_view>

namespace sim::display {

struct GlossaryEntry {
  std::string_view german;
  std::string_view english;
};

inline constexpr GlossaryEntry kGlossary[] = {
    {"fuellstand", "level"},    {"fuellstandn", "level"}, {"Pumpe", "pump"},  {"Grob", "coarse"},
    {"Fein", "fine"},           {"Leer", "blowout"},     {"Fehler", "error"},
};

// The English for a German word of the page, or nullopt for a word the
// glossary does not have (an English one, a name of another project).
constexpr std::optional<std::string_view> english_meaning(std::string_view german) {
  for (const GlossaryEntry& e : kGlossary) {
    if (e.german == german) return e.english;
  }
  return std::nullopt;
}

}  // namespace sim::display
