/*
 * Runs main flows that throw through Program::run and checks the returned status and the report on
 * standard output. Each case gets a fresh capture and Program.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "StdoutCapture.h"
#include "program/Program.h"

namespace dg {
namespace {

// Whatever a main flow throws ends in a report, with the terminal given back.
TEST(ProgramTest, EveryExceptionEndsInAReport) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    int status;
    std::string pattern;
  };
  const Case cases[] = {
      {"unknown exception", [] { throw std::runtime_error("lost"); }, 255,
       "\r\nUnprintable error in line No line number in module TESTPROG at address "
       "[0-9A-F]{4}:[0-9A-F]{4}\r\n"},
      {"out of memory", [] { throw std::bad_alloc(); }, 0, "Fatal error; 14 \r\n"},
      {"raised error", [] { throw RaisedError{61}; }, 0, "Fatal error; 61 \r\n"},
  };
  for (const Case& c : cases) {
    StdoutCapture capture;
    int status = -1;
    {
      // The inner scope destroys the program before the bytes are read, so output from its
      // teardown counts too.
      Program program("TESTPROG");
      status = program.run(Terminal::KeyboardMode::quiet, [&] {
        program.failures().installFatalErrorReport();
        c.failure();
      });
    }
    const std::string out = capture.bytes();
    EXPECT_EQ(status, c.status) << c.name;
    // regex_match must cover the whole output, so stray bytes before or after the report fail.
    EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << c.name << ": " << out;
  }
}

}  // namespace
}  // namespace dg
