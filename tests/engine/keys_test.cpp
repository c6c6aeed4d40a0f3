// Key names from the page's raw keys, and the labels the page shows.

#include "engine/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vz {
namespace {

struct KeyCase {
  std::string raw;
  std::string name;
  std::string label;
};

TEST(KeyNames, RawKeyGivesNameAndLabel) {
  const KeyCase cases[] = {
      {"Control", "ctrl", "CTRL"},
      {"Meta", "windows", "WIN"},
      {"OS", "windows", "WIN"},
      {"Shift", "shift", "SHIFT"},
      {"Alt", "alt", "ALT"},
      {" ", "space", "SPACE"},
      {"Spacebar", "space", "SPACE"},
      {"ArrowUp", "up", "UP"},
      {"ArrowDown", "down", "DOWN"},
      {"ArrowLeft", "left", "LEFT"},
      {"ArrowRight", "right", "RIGHT"},
      {"Escape", "esc", "ESC"},
      {"CapsLock", "caps lock", "CAPS LOCK"},
      {"  F6 ", "f6", "F6"},
      {"mouse middle", "mouse middle", "MOUSE MIDDLE"},
      {"Mouse Back", "mouse back", "MOUSE BACK"},
      {"mouse forward", "mouse forward", "MOUSE FORWARD"},
      {"a", "a", "A"},
      {"Enter", "enter", "ENTER"},
      {"Page Down", "page down", "PAGE DOWN"},
      // Only a single space is the space bar; other blanks trim to nothing.
      {"   ", "", ""},
      {"\t\n", "", ""},
      {"\u00a0", "", ""},                 // lone no-break space
      {"\u3000x\u2029", "x", "X"},        // ideographic space, paragraph separator
      {"\u0085\u2007Q\u202f", "q", "Q"},  // next line, figure space, narrow no-break
      {"\u200b", "\u200b", "\u200b"},     // zero-width space is not white space
      // Unicode casing, full mappings.
      {"ß", "ß", "SS"},
      {"É", "é", "É"},
      {"é", "é", "É"},
      {"ﬃ", "ﬃ", "FFI"},
      {"İ", "i\u0307", "I\u0307"},
      {"ΣΑ", "σα", "ΣΑ"},
      // Capital sigma ending a word lower-cases to the final form.
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},
      {"ΣΑΣ", "σας", "ΣΑΣ"},
      {"Σ", "σ", "Σ"},
      {"ΑΣ'", "ας'", "ΑΣ'"},  // an apostrophe after it is skipped
      {"ΑΣ́Β", "ασ́β", "ΑΣ́Β"},  // an accent is skipped: a letter follows
      {"1Σ", "1σ", "1Σ"},     // no letter before it
      {"Ǆ", "ǆ", "Ǆ"},
      {"𐐀", "𐐨", "𐐀"},  // Deseret, beyond the basic plane
      {"\xff"
       "B",
       "\xff"
       "b",
       "\xff"
       "B"},  // an invalid byte is kept as it is
      // Aliases apply after lower-casing and trimming.
      {" CONTROL ", "ctrl", "CTRL"},
      {"\u00a0Escape\u00a0", "esc", "ESC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string name = normalize_key(c.raw);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(display_for_key(name), c.label);
  }
}

TEST(KeyNames, OverridesMatchTheNameExactly) {
  // Names read from the settings file are taken as they are.
  EXPECT_EQ(display_for_key("Windows"), "WINDOWS");
  EXPECT_EQ(display_for_key("windows"), "WIN");
  EXPECT_EQ(display_for_key(" ctrl"), " CTRL");
  EXPECT_EQ(display_for_key("caps lock"), "CAPS LOCK");
  EXPECT_EQ(display_for_key(""), "");
}

TEST(KeyNames, ActionLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"left_click", "LEFT CLICK"},
      {"right_click", "RIGHT CLICK"},
      {"middle_click", "MIDDLE CLICK"},
      {"x_1_click", "X CLICK"},  // the part before the first underscore
      {"_click", " CLICK"},
      {"ß_click", "SS CLICK"},
      {"click", "CLICK"},
      {"enter", "ENTER"},
      {"ctrl", "CTRL"},
      {"space", "SPACE"},
      {"", ""},
  };
  for (const auto& [action, label] : cases) {
    SCOPED_TRACE(action);
    EXPECT_EQ(display_for_action(action), label);
  }
}

TEST(KeyNames, TheMouseButtonANameOrAnActionStandsFor) {
  using platform::KeyId;
  const std::pair<std::string, std::optional<KeyId>> cases[] = {
      {"mouse middle", KeyId::MouseMiddle},
      {"middle_click", KeyId::MouseMiddle},
      {"MOUSE MIDDLE", KeyId::MouseMiddle},  // from a settings file in its own case
      {"mouse back", KeyId::MouseBack},
      {"mouse forward", KeyId::MouseForward},
      {"left_click", std::nullopt},
      {"right_click", std::nullopt},
      {"middle", std::nullopt},
      {"browserback", std::nullopt},  // the keyboard's back key, not the mouse's
      {"back", std::nullopt},         // backspace
      {"f6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, button] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mouse_button_named(name), button);
  }
}

TEST(UnicodeText, TrimKeepsInnerWhiteSpaceAndBrokenBytes) {
  EXPECT_EQ(unicode_trim("\u2003 a \u00a0 b\u3000\r\n"), "a \u00a0 b");
  EXPECT_EQ(unicode_trim("\xc2"), "\xc2");           // cut-off sequence: not white space
  EXPECT_EQ(unicode_trim(" \xe3\x80"), "\xe3\x80");  // cut-off ideographic space
  EXPECT_EQ(unicode_trim("\xc0\xa0"), "\xc0\xa0");   // overlong form of a space
  EXPECT_EQ(unicode_trim(""), "");
}

TEST(UnicodeText, CaseMappingChangesLength) {
  EXPECT_EQ(unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode_upper("\u0149"), "\u02bcN");
  EXPECT_EQ(unicode_upper("\u0390"), "\u0399\u0308\u0301");
  EXPECT_EQ(unicode_lower("ẞ"), "ß");
  EXPECT_EQ(unicode_lower("ǅ"), "ǆ");
  EXPECT_EQ(unicode_upper("ǅ"), "Ǆ");
}

}  // namespace
}  // namespace vz
