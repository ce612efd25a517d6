#pragma once
// What Dgfinder answers to --help and --version.

#include "program/ProgramOptions.h"

namespace dg {

const OptionTexts& dgfinderTexts();

}  // namespace dg
