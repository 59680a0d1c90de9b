// What a host learns from a module, as text: `vantorelle info`, Python's
// info() and the decoded PIPL of a Windows module share these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace vantorelle {

// "1.10, bug-fix 0, release, build 0" from the packed version word.
std::string describeVersion(uint32_t word);

// Names of the set bits of a Global Setup flag word (word 1 or 2); bits
// without a name show as "bit N".
std::vector<std::string> flagNames(int32_t flags, int word);

// A registration code such as 0x65464B54 as 'eFKT'.
std::string registrationCodeText(uint32_t code);

// The About text with carriage returns as line breaks.
std::string aboutAsLines(const std::string& about);

std::string describeModule(const refhost::ModuleInfo& info, const std::filesystem::path& path);

}  // namespace vantorelle
