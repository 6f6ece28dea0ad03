// The manual page is written by hand: its OPTIONS name exactly the options
// nqpreview --help lists, so that an option added to the command line and
// not to the page, or one left on the page after it went, fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "previewTesting.h"

namespace nqp::testing {
namespace {

// Every option spelled in `text`: -x and --name.
std::set<std::string> optionsIn(const std::string& text) {
  static const std::regex kOption("(^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

// From --help: the first column of each option's line ("  -o,--output TEXT"),
// without what CLI11 writes after the names ("{false}", "=default").
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string names = line.substr(2, line.find(' ', 2) - 2);
    for (const std::string& option : optionsIn(names.substr(0, names.find_first_of("{=")))) {
      options.insert(option);
    }
  }
  return options;
}

// From the page: the tag line after each .TP of OPTIONS, "\-" read as "-".
std::set<std::string> pageOptions(const std::string& page) {
  const std::size_t start = page.find("\n.SH OPTIONS\n");
  const std::size_t end = page.find("\n.SH ", start + 1);
  std::set<std::string> options;
  std::istringstream lines(page.substr(start, end - start));
  std::string previous;
  for (std::string line; std::getline(lines, line); previous = line) {
    if (previous != ".TP") continue;
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\f[A-Z].*?\\fP)"), "");
    for (const std::string& option : optionsIn(line.substr(line.find(' ')))) {
      options.insert(option);
    }
  }
  return options;
}

TEST(ManualPage, NamesTheOptionsTheHelpLists) {
  const CommandResult help = runNqpreview({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.errors;
  const std::set<std::string> listed = helpOptions(help.output);
  ASSERT_TRUE(listed.count("--output") && listed.count("--no-second-sphere") &&
              listed.count("--version") && listed.count("-W"))
      << help.output;
  EXPECT_EQ(pageOptions(fileBytes(NQ_MANUAL_PAGE)), listed);
}

}  // namespace
}  // namespace nqp::testing
