#pragma once
// What Dgpack answers to --help and --version.

#include "program/ProgramOptions.h"

namespace dg {

const OptionTexts& dgpackTexts();

}  // namespace dg
