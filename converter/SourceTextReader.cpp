#include "converter/SourceTextReader.h"

#include <cstdint>

#include "converter/ReadAhead.h"
#include "converter/SourceTextBytes.h"

namespace dg {

using namespace sourceTextBytes;

SourceTextReader::SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize,
                                   InstructionSet ceiling, ReadAheadPlan plan)
    : source_(std::move(source)),
      refuse_(std::move(refuse)),
      capacity_(chunkSize),
      markWords_(fastestMarkWords(ceiling)),
      lineTaker_(ceiling) {
  line_.reserve(maxLineLength + 1);
  if (plan.workers > 0 && plan.readAt) {
    // On the workers, each block is marked and its plain lines taken.
    auto parse = [markWords = markWords_, taker = lineTaker_](char* data, std::size_t size,
                                                              WordMarks* marks, TakenAhead& taken) {
      markRead(markWords, data, size, marks);
      taker.takeAhead(data, size, marks, taken);
    };
    readAhead_ = std::make_unique<ReadAhead>(parse, chunkSize, plan);
    if (readAhead_->started()) return;
    readAhead_.reset();
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(chunkSize + 128);
  // Reads land on a cache line, so that no 32-byte load of the marking
  // straddles two.
  data_ = buffer_.get() + (-reinterpret_cast<std::uintptr_t>(buffer_.get()) & 63);
  ownMarks_ = std::make_unique_for_overwrite<WordMarks[]>(chunkSize / 64 + 2);
  marks_ = ownMarks_.get();
}

SourceTextReader::~SourceTextReader() = default;

bool SourceTextReader::fill() {
  position_ = end_ = 0;
  if (physicalEnd_) return false;
  if (readAhead_) return fillAhead();
  try {
    end_ = source_(data_, capacity_);
  } catch (...) {
    raiseFailedRead(std::current_exception());
  }
  if (end_ == 0) physicalEnd_ = true;
  markRead(markWords_, data_, end_, marks_);
  return end_ > 0;
}

// The next block read ahead, already marked; a failed read after the last
// block is raised when the reader comes to it.
bool SourceTextReader::fillAhead() {
  if (failedRead_) raiseFailedRead(failedRead_);
  ReadAhead::Block& block = readAhead_->next();
  data_ = block.data;
  marks_ = block.marks.get();
  end_ = block.size;
  ahead_ = &block.taken;
  aheadNext_ = 0;
  physicalEnd_ = block.physicalEnd;
  failedRead_ = block.failure;
  if (end_ == 0 && failedRead_) return fillAhead();
  return end_ > 0;
}

bool SourceTextReader::atEnd() {
  if (textEnded_) return true;
  if (position_ == end_ && !fill()) return true;
  return data_[position_] == ctrlZ;
}

void SourceTextReader::raiseFailedRead(std::exception_ptr failure) {
  if (beforeFailedRead_) beforeFailedRead_();
  std::rethrow_exception(failure);
}

// Adds buffer bytes [from, to) to the line being collected.
void SourceTextReader::keep(std::size_t from, std::size_t to) {
  if (line_.size() + (to - from) > maxLineLength) refuse_(error::illegalFunctionCall);
  line_.append(data_ + from, to - from);
}

std::string_view SourceTextReader::readLine() {
  line_.clear();
  bool collecting = false;  // the line lives in line_, not in the buffer
  bool afterLineFeed = false;
  std::size_t start = position_;
  for (;;) {
    if (position_ == end_) {
      keep(start, position_);
      collecting = true;
      if (!fill()) return line_;
      start = 0;
    }
    std::size_t at = findSpecial(marks_, position_, end_);
    if (at > position_) afterLineFeed = false;
    if (!collecting && at - start > maxLineLength) refuse_(error::illegalFunctionCall);
    if (collecting && line_.size() + (at - start) > maxLineLength)
      refuse_(error::illegalFunctionCall);
    position_ = at;
    if (at == end_) continue;
    char c = data_[at];
    if (c == nul) {
      keep(start, at);
      collecting = true;
      start = position_ = at + 1;
    } else if (c == lineFeed || (c == carriageReturn && afterLineFeed)) {
      afterLineFeed = c == lineFeed;
      position_ = at + 1;
    } else if (c == ctrlZ) {
      textEnded_ = true;
      break;
    } else {  // a carriage return ends the line; a line feed after it goes with it
      return endLine(start, at, collecting);
    }
  }
  if (collecting) {
    keep(start, position_);
    return line_;
  }
  return std::string_view(data_ + start, position_ - start);
}

std::string_view SourceTextReader::endLine(std::size_t start, std::size_t at, bool collecting) {
  std::string_view line;
  if (collecting) {
    keep(start, at);
    line = line_;
  } else {
    line = std::string_view(data_ + start, at - start);
  }
  position_ = at + 1;
  for (;;) {
    if (position_ == end_) {
      if (!collecting) {
        keep(start, at);
        line = line_;
        collecting = true;
      }
      if (!fill()) break;
    }
    char next = data_[position_];
    if (next == nul) {
      ++position_;
      continue;
    }
    if (next == lineFeed) ++position_;
    break;
  }
  return line;
}

std::size_t SourceTextReader::takeLines(LineIntake& intake) {
  if (ahead_ != nullptr && ahead_->lines > 0 && position_ < ahead_->stop) {
    // The lines before the first one taken ahead come one at a time; those
    // taken ahead are handed over. Past them the marks are as the worker
    // left them, its lines' dropped digits cleared.
    if (position_ < ahead_->start) return 0;
    return lineTaker_.handOver(*ahead_, aheadNext_, data_, marks_, position_, intake);
  }
  return lineTaker_.take(data_, marks_, end_, position_, intake);
}

}  // namespace dg
