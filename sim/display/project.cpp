/*
 * Reads the text form of a display project into pages and components and looks them up by id or
 * name. parse() goes line by line: a screen line sets the size, a page line opens a page, and a
 * component line adds to the page opened last, so order matters. load() and builtin() differ only
 * in where the text comes from. Lookups return pointers into the vectors, which hold only until
 * the vector concerned grows or is destroyed.
 */
#include "sim/display/project.h"

#include <fstream>
#include <sstream>

#include "sim/input_error.h"
#include "sim/text_util.h"

namespace sim::display {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::bar: return "bar";
    case Kind::indicator: return "indicator";
    case Kind::text: return "text";
    case Kind::button: return "button";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

const Component* Page::find(std::string_view wanted) const {
  for (const Component& c : components) {
    if (c.name == wanted) return &c;
  }
  return nullptr;
}

Component* Page::find(std::string_view wanted) {
  // Casting const away is allowed here because this overload runs only on a Page that is not
  // const; the search itself stays in one place.
  return const_cast<Component*>(static_cast<const Page&>(*this).find(wanted));
}

const Page* Project::page(std::uint8_t id) const {
  for (const Page& p : pages) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Page* Project::page(std::uint8_t id) {
  return const_cast<Page*>(static_cast<const Project&>(*this).page(id));
}

namespace {

// The inverse of kind_name(): a new kind needs its word in both, and a place in has_val() or
// has_txt() if it carries a value or text.
std::optional<Kind> kind_of(std::string_view word) {
  if (word == "bar") return Kind::bar;
  if (word == "indicator") return Kind::indicator;
  if (word == "text") return Kind::text;
  if (word == "button") return Kind::button;
  return std::nullopt;
}

}  // namespace

Project Project::parse(std::string_view text, const std::string& origin) {
  Project project;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  // Captures number by reference, so each error names the line being read. It always throws, which
  // is why the code after a failed check may use the optionals without testing them again.
  auto fail = [&](const std::string& message) { throw InputError(origin, number, message); };
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string_view> words = split_words(line);
    if (words.empty()) continue;
    const std::string_view head = words[0];
    if (head == "screen") {
      if (words.size() != 3) fail("expected: screen WIDTH HEIGHT");
      const auto w = parse_int(words[1]);
      const auto h = parse_int(words[2]);
      // Both sides must be 1..4096, which also makes the narrowing to int below lossless. A later
      // screen line replaces an earlier one.
      if (!w || !h || *w <= 0 || *h <= 0 || *w > 4096 || *h > 4096) fail("bad screen size");
      project.width = static_cast<int>(*w);
      project.height = static_cast<int>(*h);
      continue;
    }
    if (head == "page") {
      if (words.size() < 2 || words.size() > 3) fail("expected: page ID [NAME]");
      const auto id = parse_int(words[1]);
      if (!id || *id < 0 || *id > 255) fail("page id must be 0..255");
      if (project.page(static_cast<std::uint8_t>(*id)) != nullptr) fail("page " + std::string(words[1]) + " defined twice");
      Page page;
      page.id = static_cast<std::uint8_t>(*id);
      // A page without a name is called after its id, so "page 3" can be reached as "page3".
      page.name = words.size() == 3 ? std::string(words[2]) : "page" + std::to_string(*id);
      project.pages.push_back(std::move(page));
      continue;
    }
    const std::optional<Kind> kind = kind_of(head);
    if (!kind) fail("unknown line '" + std::string(head) + "' (expected screen, page, bar, indicator, text or button)");
    if (project.pages.empty()) fail("component before the first page line");
    if (words.size() < 2) fail("component without a name");
    // The reference stays valid for this line's work because pages grows only in the page branch.
    Page& page = project.pages.back();
    Component c;
    c.kind = *kind;
    c.name = std::string(words[1]);
    // Names need to be unique only within their page. The new component is not in the list yet, so
    // it cannot match itself.
    if (page.find(c.name) != nullptr) fail("component '" + c.name + "' defined twice on page " + std::to_string(page.id));
    bool have_id = false;
    // Needs c.kind, set above. The default of 20 bytes holds for text and button; bar and
    // indicator start with 0.
    c.maxl = c.has_txt() ? 20 : 0;
    for (std::size_t k = 2; k < words.size(); ++k) {
      const std::string_view word = words[k];
      // Split at the first '=', so a value may contain further ones.
      const std::size_t eq = word.find('=');
      if (eq == std::string_view::npos) fail("expected KEY=VALUE, got '" + std::string(word) + "'");
      const std::string_view key = word.substr(0, eq);
      const std::string_view value = word.substr(eq + 1);
      if (key == "txt" || key == "label") {
        const auto inner = unquote(value);
        if (!inner) fail(std::string(key) + " needs a double-quoted text");
        (key == "txt" ? c.txt : c.label) = std::string(*inner);
        continue;
      }
      const auto number_value = parse_int(value);
      if (!number_value) fail("'" + std::string(key) + "' needs a whole number");
      const std::int64_t n = *number_value;
      if (key == "id") {
        if (n < 0 || n > 255) fail("id must be 0..255");
        c.id = static_cast<std::uint8_t>(n);
        have_id = true;
      } else if (key == "x") {
        c.place.x = static_cast<int>(n);
      } else if (key == "y") {
        c.place.y = static_cast<int>(n);
      } else if (key == "w") {
        c.place.w = static_cast<int>(n);
      } else if (key == "h") {
        c.place.h = static_cast<int>(n);
      } else if (key == "val") {
        c.val = n;
      } else if (key == "maxl") {
        if (n < 0 || n > 1024) fail("maxl must be 0..1024");
        c.maxl = static_cast<std::size_t>(n);
      } else {
        fail("unknown key '" + std::string(key) + "'");
      }
    }
    // Tested after the loop because the keys may come in any order. The flag is needed since 0 is
    // both a valid id and the default.
    if (!have_id) fail("component '" + c.name + "' has no id");
    for (const Component& other : page.components) {
      if (other.id == c.id) fail("id " + std::to_string(c.id) + " used twice on page " + std::to_string(page.id));
    }
    // Cut only now, since maxl may follow txt on the line: a text "abcdef" with maxl=3 becomes
    // "abc" in either order.
    if (c.txt.size() > c.maxl) c.txt.resize(c.maxl);
    page.components.push_back(std::move(c));
  }
  if (project.pages.empty()) throw InputError(origin, 0, "no page defined");
  return project;
}

Project Project::load(const std::string& path) {
  return parse(read_text_file(path), path);
}

// The path serves only as the origin in error messages; no file is opened here.
Project Project::builtin() { return parse(builtin_project_text(), "sim/display/page0.txt"); }

}  // namespace sim::display
