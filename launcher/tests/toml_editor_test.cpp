/*
 * Checks an editor that changes string values in the [options] table of a TOML document and leaves
 * the other text alone. Most tests parse a text, call set_string, compare text() byte for byte and
 * parse the outcome again to prove that it is still valid TOML. The rest cover documents that are
 * refused, reading with string_value, and the quoting done by toml_string, which must keep a
 * foreign value inside its own string.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "toml_editor.h"

namespace launcher {
namespace {

// One edit of a document: the sets are applied in order to the same editor, then its text must
// equal the expected text.
struct SetCase {
  const char* name;
  std::string before;
  std::vector<std::pair<std::string, std::string>> sets;  // keys of [options]
  std::string after;
};

TEST(TomlEditor, SetsOptionsAndKeepsEverythingElseByteForByte) {
  // The texts pin down where a new line lands. With x as the last key of [options], followed by a
  // blank line and a comment on [other], the new k goes directly below x, so the comment stays
  // with its section. A replaced value loses the comment behind it but keeps the spacing before
  // it. In the multi-line case, the lines "line [fake]" and k = "no" are string content and must
  // not be taken for a header or a key.
  const SetCase cases[] = {
      {"empty document gets a section", "", {{"a", "1"}, {"b", "2"}}, "[options]\na = \"1\"\nb = \"2\"\n"},
      {"existing key replaced in place, its comment dropped, others untouched",
       "# top\n[options]\n  a   =  'old'   # note\nb = 3 # keep\n",
       {{"a", "new"}},
       "# top\n[options]\n  a   =  \"new\"\nb = 3 # keep\n"},
      {"new key goes after the last key of the table, before what belongs to the next section",
       "[options]\nx = \"1\"\n\n# about other\n[other]\ny = 2\n",
       {{"k", "v"}},
       "[options]\nx = \"1\"\nk = \"v\"\n\n# about other\n[other]\ny = 2\n"},
      {"a table without keys gets its first key under the header",
       "[options]\n# nothing yet\n[other]\n",
       {{"k", "v"}},
       "[options]\nk = \"v\"\n# nothing yet\n[other]\n"},
      {"missing table appended at the end, earlier content kept", "id = '1' # mine\n[peer]\nz = [1,\n 2]",
       {{"k", "v"}},
       "id = '1' # mine\n[peer]\nz = [1,\n 2]\n[options]\nk = \"v\"\n"},
      {"quoted and spaced names are the same key and table",
       "[ \"options\" ]\n\"a\" = \"x\"\n'b' = \"y\"\n",
       {{"a", "1"}, {"b", "2"}},
       "[ \"options\" ]\n\"a\" = \"1\"\n'b' = \"2\"\n"},
      {"multi-line values are skipped whole and replaced whole",
       "[options]\nm = \"\"\"\nline [fake]\nk = \"no\"\n\"\"\"\nk = '''\nold\n'''\narr = [\n  \"k = 1\", # c\n]\n",
       {{"k", "new"}, {"n", "v"}},
       "[options]\nm = \"\"\"\nline [fake]\nk = \"no\"\n\"\"\"\nk = \"new\"\narr = [\n  \"k = 1\", # c\n]\nn = \"v\"\n"},
      {"a key of the same name in another table is not touched", "[peer]\nk = \"p\"\n[options]\nk = \"o\"\n",
       {{"k", "x"}},
       "[peer]\nk = \"p\"\n[options]\nk = \"x\"\n"},
      {"sub-tables stay, the table itself is added after them", "[options.sub]\nk = 1\n", {{"k", "v"}},
       "[options.sub]\nk = 1\n[options]\nk = \"v\"\n"},
      {"last line without a line break", "[options]\na = 1", {{"b", "x"}}, "[options]\na = 1\nb = \"x\"\n"},
      {"windows line breaks are kept and used for new lines", "[options]\r\na = 1 # c\r\n", {{"a", "x"}, {"b", "y"}},
       "[options]\r\na = \"x\"\r\nb = \"y\"\r\n"},
      {"an inline table becomes a section with the same entries", "name = 1\noptions = { a = \"x\", b.c = [1, 2] }\n"
                                                                    "[t]\n",
       {{"k", "v"}},
       "name = 1\n[t]\n[options]\na = \"x\"\nb.c = [1, 2]\nk = \"v\"\n"},
      {"dates with a blank and other scalars are skipped correctly",
       "[options]\nd = 1979-05-27 07:32:00Z # c\nf = -inf\nk = 0x1F\n",
       {{"k", "v"}},
       "[options]\nd = 1979-05-27 07:32:00Z # c\nf = -inf\nk = \"v\"\n"},
      {"a key that needs quoting is written quoted", "", {{"a b", "v"}}, "[options]\n\"a b\" = \"v\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = TomlEditor::parse(c.before);
    ASSERT_TRUE(editor.has_value()) << editor.error();
    // Later sets work on the text already changed by earlier ones: in the empty document a creates
    // the section and b must then find it.
    for (const auto& [key, value] : c.sets) {
      auto set = editor->set_string("options", key, value);
      ASSERT_TRUE(set.has_value()) << set.error();
    }
    EXPECT_EQ(editor->text(), c.after);
    // The byte comparison alone would accept an expected text that is itself broken TOML, so the
    // output is parsed again and the values are read from that.
    auto reparsed = TomlEditor::parse(editor->text());
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error();
    for (const auto& [key, value] : c.sets) EXPECT_EQ(reparsed->string_value("options", key), value) << key;
  }
}

TEST(TomlEditor, RefusesShapesItCannotEditWithoutLosingContent) {
  // In these texts the name options exists as a string, an array, an array of tables or a dotted
  // key. Appending an [options] section would define it a second time. They parse without error,
  // and only the edit is refused.
  for (const char* text : {"options = \"flat\"\n", "options = [1]\n", "[[options]]\na = 1\n", "options.a = 1\n"}) {
    SCOPED_TRACE(text);
    auto editor = TomlEditor::parse(text);
    ASSERT_TRUE(editor.has_value()) << editor.error();
    EXPECT_FALSE(editor->set_string("options", "k", "v").has_value());
    // A refused edit must not leave half a change behind, so the text is compared with the input.
    EXPECT_EQ(editor->text(), text);
  }
}

TEST(TomlEditor, SyntaxErrorsAreReportedWithTheirPosition) {
  auto editor = TomlEditor::parse("[options]\na = \"unterminated\n");
  ASSERT_FALSE(editor.has_value());
  // Lines are counted from 1, and the unclosed string stands on the second.
  EXPECT_NE(editor.error().find("第 2 行"), std::string::npos) << editor.error();
  // A key defined twice is refused by parse itself, so the editor never has to choose which one to
  // change.
  EXPECT_FALSE(TomlEditor::parse("[options]\na = 1\na = 2\n").has_value());
}

// The parser must never see a non-ASCII character where it looks for whitespace; everywhere else such
// characters stay readable.
TEST(TomlEditor, NonAsciiTextIsReadOnlyWhereTheParserCanReadIt) {
  struct Case {
    const char* name;
    std::string text;
    int refused_line;  // 0: accepted
  };
  // Two characters are used: C3 A9, and U+FEBF with the bytes EF BA BF, which begins with the same
  // byte as the byte order mark EF BB BF. Accepted cases have them inside strings, quoted names or
  // comments, or the mark at the very start. In the case with five closing quotes, two still
  // belong to the string and three end it, so the character after them is outside.
  const Case cases[] = {
      {"in a basic string", "[options]\na = \"\xC3\xA9\"\n", 0},
      {"in a literal string", "a = '\xEF\xBA\xBF'\n", 0},
      {"in multi-line strings", "a = \"\"\"\xC3\xA9\\\n  x\"\"\"\nb = '''\n\xC3\xA9'''\n", 0},
      {"in a comment", "# \xC3\xA9\nb = 1 # \xEF\xBA\xBF\n", 0},
      {"in a quoted table name and key", "[\"\xC3\xA9\"]\n\"\xEF\xBA\xBF\" = 1\n", 0},
      {"after an escaped quote the string goes on", "a = \"\\\"\xC3\xA9\"\nb = \"\"\"\\\"\xC3\xA9\"\"\"\n", 0},
      {"a leading byte order mark", "\xEF\xBB\xBF" "a = 1\n", 0},
      {"a table header holding a tab and U+FEBF", "[[op\t\xEF\xBA\xBF\x19]]\n", 1},
      {"a bare key", "b = 1\n\xC3\xA9 = 1\n", 2},
      {"right after a value", "b = 1\xC3\xA9\n", 1},
      {"after a closed string", "b = \"x\" \xC3\xA9\n", 1},
      {"after a multi-line string with extra closing quotes", "b = '''x'''''\xC3\xA9\n", 1},
      {"right after a backslash in a multi-line string", "b = \"\"\"x\\\xC3\xA9\"\"\"\n", 1},
      {"first after a line-ending backslash", "b = \"\"\"x\\  \n\n  \xC3\xA9\"\"\"\n", 3},
      {"after a blank after a backslash", "b = \"\"\"x\\ \xEF\xBA\xBF\"\"\"\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = TomlEditor::parse(c.text);
    // Accepted texts end the round here, because the checks below read an error that they do not
    // have.
    if (c.refused_line == 0) {
      EXPECT_TRUE(editor.has_value()) << editor.error();
      continue;
    }
    ASSERT_FALSE(editor.has_value());
    EXPECT_NE(editor.error().find("第 " + std::to_string(c.refused_line) + " 行"), std::string::npos) << editor.error();
    // The word ASCII tells this refusal apart from an ordinary syntax error on the same line.
    EXPECT_NE(editor.error().find("ASCII"), std::string::npos) << editor.error();
  }
}

TEST(TomlEditor, StringValueReadsOnlyStrings) {
  auto editor = TomlEditor::parse("[options]\ns = 'x'\nn = 1\n[other]\nt = \"y\"\n");
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->string_value("options", "s"), "x");
  // The key exists but holds a number, and the answer is the same as for a missing key.
  EXPECT_EQ(editor->string_value("options", "n"), std::nullopt);
  // The key t exists only in [other], so a search that ignored tables would find it here.
  EXPECT_EQ(editor->string_value("options", "t"), std::nullopt);
  EXPECT_EQ(editor->string_value("missing", "s"), std::nullopt);
}

TEST(TomlString, QuotesEveryTextSoThatItReadsBackUnchanged) {
  const struct {
    std::string value;
    std::string encoded;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {R"({"name":"amy"})", R"('{"name":"amy"}')"},
      {"it's \"both\"", R"("it's \"both\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab\r\x01\x7f", R"("line\nbreak\ttab\r\u0001\u007F")"},
      {"\"\nx", R"("\"\nx")"},
      {"中文", "\"中文\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toml_string(c.value), c.encoded);
  }
}

// Server text that tries to close the string and add keys (or a whole section) stays one value.
TEST(TomlString, ServerTextCannotInjectKeys) {
  // These texts try the different ways out of a string: a double quote, a single quote, three
  // quotes, a backslash before the quote, and a bare line break.
  const std::string attacks[] = {
      "tok\"\ncustom-rendezvous-server = \"evil.example\"\n",
      "tok'\n[options]\nkey = 'evil'",
      "\"\"\"\nrelay-server = \"evil\"\n\"\"\"",
      "x\\\"\nkey = \"evil\"",
      "tok\r\n[peer]\r\n",
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack);
    // The document starts with a known key, so a value that broke out and redefined it would show
    // up.
    auto editor = TomlEditor::parse("[options]\nkey = \"good\"\n");
    ASSERT_TRUE(editor.has_value());
    ASSERT_TRUE(editor->set_string("options", "access_token", attack).has_value());
    // Reading from a new parse of the text, and not from the edited object, shows what another
    // reader of the file would see.
    auto reparsed = TomlEditor::parse(editor->text());
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error();
    EXPECT_EQ(reparsed->string_value("options", "access_token"), attack);
    EXPECT_EQ(reparsed->string_value("options", "key"), "good");
    // The first and third texts carry these two names, which must not have become keys.
    EXPECT_EQ(reparsed->string_value("options", "custom-rendezvous-server"), std::nullopt);
    EXPECT_EQ(reparsed->string_value("options", "relay-server"), std::nullopt);
    // Header, the old key and the new one: the whole value sits on the one line of its key.
    EXPECT_EQ(std::count(reparsed->text().begin(), reparsed->text().end(), '\n'), 3);
  }
}

}  // namespace
}  // namespace launcher
