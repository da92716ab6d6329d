// The web dashboard and the Companion module each spell out the five
// platforms in TypeScript; they must name the same ids with the same labels
// as the program, or a button or a panel silently loses a platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "model/platform_ids.h"

namespace beaconry {
namespace {

using Labels = std::map<std::string, std::string>;

std::string read_source(const std::filesystem::path& relative) {
  const std::filesystem::path file = std::filesystem::path(ORVANE_TEST_DIR) / ".." / relative;
  std::ifstream in(file);
  EXPECT_TRUE(in) << "cannot read " << file;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between `start` and the first `end` after it.
std::string section(const std::string& text, const std::string& start, const std::string& end) {
  const auto begin = text.find(start);
  if (begin == std::string::npos)
    return {};
  const auto stop = text.find(end, begin + start.size());
  return text.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
}

std::set<std::string> quoted_words(const std::string& text) {
  std::set<std::string> words;
  const std::regex word("'([a-z0-9]+)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it)
    words.insert((*it)[1]);
  return words;
}

Labels program_labels() {
  Labels labels;
  for (const auto& platform : PLATFORMS)
    labels[std::string(platform.id)] = std::string(platform.label);
  return labels;
}

std::set<std::string> program_ids() {
  std::set<std::string> ids;
  for (const auto& platform : PLATFORMS)
    ids.insert(std::string(platform.id));
  return ids;
}

// Sentences built from an identifier name the platform as the operator knows it.
TEST(PlatformList, DisplayNameOfAnIdentifierHoweverWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"youtube", "YouTube"},   {"youtube2", "Guest YouTube"}, {"facebook", "Facebook"},
      {"tiktok", "TikTok"},     {"instagram", "Instagram"},    {" YouTube2 ", "Guest YouTube"},
      {"FACEBOOK", "Facebook"}, {"twitch", "twitch"},          {"", ""},
      {"You Tube", "You Tube"},
  };
  for (const auto& [text, name] : cases)
    EXPECT_EQ(platform_display_name(text), name) << '"' << text << '"';
}

TEST(PlatformList, WebDashboardNamesTheProgramsPlatforms) {
  const std::string source = read_source("dashboard/src/api/types.ts");
  EXPECT_EQ(quoted_words(section(source, "export const PLATFORMS =", ";")), program_ids());

  Labels labels;
  const std::regex entry(R"(([a-z0-9]+): '([^']*)')");
  const std::string table = section(source, "export const PLATFORM_LABELS", "};");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
       it != std::sregex_iterator(); ++it)
    labels[(*it)[1]] = (*it)[2];
  EXPECT_EQ(labels, program_labels());
}

TEST(PlatformList, CompanionModuleNamesTheProgramsPlatforms) {
  const std::string source = read_source("companion-module/src/state.ts");
  EXPECT_EQ(quoted_words(section(source, "export type PlatformId =", "\n")), program_ids());

  Labels labels;
  const std::regex entry(R"(\{ id: '([a-z0-9]+)', label: '([^']*)' \})");
  const std::string table = section(source, "export const PLATFORMS:", "]\n");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
       it != std::sregex_iterator(); ++it)
    labels[(*it)[1]] = (*it)[2];
  EXPECT_EQ(labels, program_labels());
}

}  // namespace
}  // namespace beaconry
