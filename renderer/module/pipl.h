// The "PIPL" property list of a Windows module, read from the file itself
// (its resource section), so that `vantorelle info` can show what a host
// learns from a DLL without loading it, on any system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorelle {

struct PiplProperty {
    std::string vendor;  // "8BIM"
    std::string key;     // "kind", "name", ...
    uint32_t id = 0;
    uint32_t length = 0;        // as stored
    uint32_t offset = 0;        // from the start of the list
    std::vector<uint8_t> data;  // `length` bytes
    std::string meaning;        // decoded for a person
};

struct PiplList {
    uint16_t prefix = 0;
    uint32_t version = 0;
    std::vector<PiplProperty> properties;
    size_t size = 0;
};

// True when the file starts like a Windows executable ("MZ").
bool isWindowsModule(const std::filesystem::path& path);

// The bytes of resource (type name, id), first language. Throws
// std::runtime_error when the file is not a well-formed 64-bit module or
// has no such resource.
std::vector<uint8_t> readWindowsResource(const std::filesystem::path& path, const std::u16string& typeName,
                                         uint32_t id);

// Decodes a property list; throws std::runtime_error on a malformed one.
PiplList decodePipl(const std::vector<uint8_t>& bytes);

std::string describePipl(const PiplList& list);

}  // namespace vantorelle
