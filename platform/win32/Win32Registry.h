// The game's registry value on Windows.
#pragma once

#include <cstddef>
#include <string>

#include "platform/HostInterface.h"
#include "platform/Registry.h"

namespace velmora {

class Win32Registry final : public Registry {
public:
    // `host` hears what is read (the trace) and why a value was missed (the explanations).
    explicit Win32Registry(HostInterface& host) : host_(host) {}

    // Reads the 32-bit registry view, where the game's 32-bit installer wrote. REG_SZ,
    // REG_EXPAND_SZ and REG_MULTI_SZ are delivered as UTF-8 (a multi-string whole, its first
    // string first), every other type as its bytes, as a narrow read delivers them. Traces
    // what it reads, and explains a miss (and a value only the 64-bit view has).
    bool readRegistryValue(Hive hive, const std::string& keyPath,
                           const std::string& valueName, char* buffer, std::size_t size,
                           std::size_t& delivered) override;

private:
    HostInterface& host_;
};

}  // namespace velmora
