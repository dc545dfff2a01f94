/*
 * Tests the HUD page helpers: html_escape, json_string_content, the render_hud_page function that
 * fills the insertion points of the HUD_PAGE template, and the fixed content of that template. The
 * render tests show how values are placed: the branch and root go in HTML-escaped. Inside the MCP
 * example the root is JSON-escaped first and HTML-escaped second, and the command names the
 * running test executable. The last test checks that the template declares its colour tokens and
 * interface texts and pulls in nothing from outside.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

#include "support/temp_repo.hpp"
#include "ui/hud_page.hpp"

namespace veltrin::ui {
namespace {

// Counts occurrences by restarting the search one byte past each hit, so overlapping matches
// count: "aaa" holds "aa" twice. An empty needle matches at every position, giving size + 1.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(HtmlEscape, ReplacesTheFiveMarkupCharacters) {
  // Each of the five characters becomes its own entity, and every other byte is left as it is.
  EXPECT_EQ(html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  EXPECT_EQ(html_escape("plain/ü\\"), "plain/ü\\");
  // Escaping is not idempotent: an existing entity has its ampersand escaped again, so a value
  // must go through html_escape exactly once.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
}

TEST(JsonStringContent, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(C:\Users\me)", R"(C:\\Users\\me)"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"t\tn\nr\rb\bf\f", "t\\tn\\nr\\rb\\bf\\f"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"/slash \x7f é", "/slash \x7f é"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_content(c.in), c.out);
}

TEST(RenderHudPage, FillsEveryInsertionPointEscaped) {
  // Both values carry markup characters so each insertion point can be checked for its escaping.
  const std::string page = render_hud_page("feat/<x>&'y'", R"(/tmp/a "b" \c <d>)");
  // No template placeholder is left unfilled.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_NE(page.find(">feat/&lt;x&gt;&amp;&#39;y&#39;</span>"), std::string::npos);
  // In the HTML-only insertion point the backslash stays single, because JSON escaping is not
  // applied there.
  EXPECT_NE(page.find(">/tmp/a &quot;b&quot; \\c &lt;d&gt;</div>"), std::string::npos);
  // Third point: JSON string content first, then HTML.
  EXPECT_NE(page.find(R"("args": ["mcp", "--repo", "/tmp/a \&quot;b\&quot; \\c &lt;d&gt;"])"),
            std::string::npos);
  // The template holds exactly one script tag, so any extra would have come from an inserted
  // value.
  EXPECT_EQ(count(page, "<script"), 1u);  // no value added markup
  EXPECT_EQ(count(page, "<d>"), 0u);
}

TEST(RenderHudPage, McpExampleNamesTheRunningExecutableByItsAbsolutePath) {
  const std::string page = render_hud_page("main", "/r");
#ifdef _WIN32
  // GetModuleFileNameW with a null module handle writes the current executable's path and returns
  // its length in characters, which the resize keeps; 32768 characters covers the longest Windows
  // path.
  std::wstring module(32768, L'\0');
  module.resize(::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  const std::string self = testing::path_text(module);
  EXPECT_TRUE(self.ends_with("ui_tests.exe")) << self;
#else
  // On Linux the executable's absolute path is the target of the /proc/self/exe link.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
#endif
  // The expected command uses the same escaping order as the args line: JSON string content, then
  // HTML.
  EXPECT_NE(page.find("\"command\": \"" + html_escape(json_string_content(self)) + "\""), std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(page.find("veltrin-git.exe"), std::string::npos);
#endif
}

TEST(HudPage, DeclaresTheDesignTokensAndFixedTexts) {
  // HUD_PAGE is the raw template, before any value is filled in.
  const std::string_view page = HUD_PAGE;
  const char* expected[] = {
      "--bg-base: #06090e;", "--bg-surface: #0c121d;", "--bg-elevated: #111a29;",
      "--border: rgba(255, 255, 255, 0.08);", "--border-hover: rgba(16, 185, 129, 0.3);",
      "--text-main: #f1f5f9;", "--text-muted: #8b9bb4;", "--emerald: #10b981;",
      "--emerald-glow: rgba(16, 185, 129, 0.15);", "--cyan: #06b6d4;", "--purple: #8b5cf6;",
      "--rose: #f43f5e;", "--amber: #f59e0b;",
      "<html lang=\"en\">", "<meta charset=\"utf-8\">",
      "Scanning repository...", "Repository Staging", "Stage All", "Commit Staged Changes",
      "Commit message (e.g. feat: implement instant AST diffing)", "Commit DAG Graph",
      "Diff Inspector", "Conflict Resolver", "Cursor/Claude AI MCP",
      "Select a file to inspect diff",
      "No file selected. Click any modified file on the left sidebar.",
      "No merge conflicts detected. Repository is clean and in sync.",
      "Model Context Protocol (MCP) AI Server Configuration",
      "Working tree clean", "No commits found.", "Please enter a commit message!",
      "Commit successfully created!", "No diff content (file might be untracked or binary)",
      "setInterval(refreshStatus, 3000)",
  };
  // On failure the missing text is streamed into the message, so the first absent entry is named.
  for (const char* text : expected) EXPECT_NE(page.find(text), std::string_view::npos) << text;
  // The page loads nothing from elsewhere: no fonts, scripts or images.
  EXPECT_EQ(page.find("https://"), std::string_view::npos);
  // No stylesheet import either, so the page depends on no outside resource.
  EXPECT_EQ(page.find("@import"), std::string_view::npos);
  // Repository text never goes through markup parsing.
  EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
}

}  // namespace
}  // namespace veltrin::ui
