#include "program/FilterFrame.h"

#include <new>

#include "files/RaisedError.h"
#include "files/WholeWrite.h"
#include "program/ProgramOptions.h"

namespace dg {

namespace {
// A failure the program does not know, told as the untrapped-error report tells it.
constexpr ErrorNumber unprintableError = 255;
}  // namespace

int tellFailure(std::string_view programName, std::string_view subject, ErrorNumber number) {
  std::string line(programName);
  line += ": ";
  line += subject;
  line += ": ";
  line += std::to_string(number);
  line += ' ';
  line += messageText(number);
  line += '\n';
  writeWhole(2, line);
  return filterFailed;
}

int runFilter(const FilterNames& names, const std::function<int()>& work) {
  // No file of the work may take the place of a closed standard descriptor.
  openStandardDescriptors();
  try {
    return work();
  } catch (const RaisedError& raised) {
    return tellFailure(names.program, names.files, raised.number);
  } catch (const FilterFailure& failure) {
    return tellFailure(names.program, failure.subject, failure.number);
  } catch (const std::bad_alloc&) {
    return tellFailure(names.program, "memory", error::outOfMemory);
  } catch (...) {
    return tellFailure(names.program, names.work, unprintableError);
  }
}

}  // namespace dg
