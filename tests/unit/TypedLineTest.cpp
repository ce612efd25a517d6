#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "searcher/prompt/TypedLine.h"

namespace dg {
namespace {

TEST(TypedLine, Query) {
  const struct {
    const char* line;
    std::optional<std::string> query;  // nullopt: the line is refused
  } cases[] = {
      {"", ""},
      {"    ", ""},
      {"123", "123"},
      {"   123   ", "123"},
      {"1 2 3", "1 2 3"},
      {"12\"3", "12\"3"},
      {"\t12", "\t12"},  // only blanks are skipped
      {"\"123\"", "123"},
      {"  \"123\"  ", "123"},
      {"\" 1 2 \"", " 1 2 "},
      {"\"1,2\"", "1,2"},
      {"\"12  ", "12  "},  // no closing quote: up to the end, blanks kept
      {"\"\"", ""},
      {"12,34", std::nullopt},
      {"12 ,", std::nullopt},
      {",", std::nullopt},
      {"\"12\"3", std::nullopt},
      {"\"12\" ,", std::nullopt},
      {"\"12\"\"", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    EXPECT_EQ(parseTypedLine(tc.line), tc.query);
  }
}

}  // namespace
}  // namespace dg
