/*
 * Table tests for Windows argument quoting, each pairing an argument with the exact text expected
 * from quote_windows_argument. An argument is left bare unless it is empty or contains a space,
 * tab, line feed or quote. Backslashes are doubled only before a quote or at the end of a quoted
 * argument, and a quote is escaped with one backslash. windows_command_line always quotes the
 * program and joins the quoted arguments with single spaces.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace veltrin::platform {
namespace {

// name is turned into the gtest parameter name, and arg is the input whose exact output is in
// quoted.
struct QuoteCase {
  const char* name;
  std::string arg;
  std::string quoted;
};

// The written form of each argument, per the rules CommandLineToArgvW and
// the C runtime share (the Windows round trip is command_line_win32_test).
const QuoteCase kQuoteCases[] = {
    {"plain word stays bare", "status", "status"},
    {"empty string is two quotes", "", "\"\""},
    {"space is quoted", "a b.txt", "\"a b.txt\""},
    {"tab is quoted", "a\tb", "\"a\tb\""},
    {"line feed is quoted", "a\nb", "\"a\nb\""},
    {"quote is escaped", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"lone quote", "\"", "\"\\\"\""},
    {"backslashes before a letter stay single", "dir\\sub\\file", "dir\\sub\\file"},
    {"trailing backslash without quoting stays single", "C:\\dir\\", "C:\\dir\\"},
    {"trailing backslash inside quotes is doubled", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"backslashes before a quote are doubled", "a\\\"b", "\"a\\\\\\\"b\""},
    {"two backslashes before a quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"backslash then space", "a\\ b", "\"a\\ b\""},
    {"percent, caret and ampersand need no quoting", "%PATH%^&|<>", "%PATH%^&|<>"},
    {"UTF-8 passes through", "caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
    {"leading dash stays bare", "-n", "-n"},
};

class QuoteWindowsArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, WritesTheArgumentAsWindowsReadsIt) {
  EXPECT_EQ(quote_windows_argument(GetParam().arg), GetParam().quoted);
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes _. The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, QuoteWindowsArgument, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

TEST(WindowsCommandLine, ProgramIsQuotedWholeAndArgumentsFollow) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\Git\\cmd\\git.exe", {"add", "--", "a b", ""}),
            "\"C:\\Program Files\\Git\\cmd\\git.exe\" add -- \"a b\" \"\"");
  // The program is quoted even when it has no space, and an empty argument list adds nothing after
  // it.
  EXPECT_EQ(windows_command_line("git.exe", {}), "\"git.exe\"");
}

}  // namespace
}  // namespace veltrin::platform
