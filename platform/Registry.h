// The registry, read only: the one value that says where the game is installed.
//
// How it fails: a value it cannot deliver (missing, denied, too large) answers false; where no
// answer could be trusted at all (a registry that belongs to another user, or is no file) it
// raises RegistryUnusable, and the run must end with nothing done. It may raise std::bad_alloc.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace velmora {

// The one hive the patcher reads.
enum class Hive { localMachine };

// what() says why no answer could be trusted, in one line of English.
class RegistryUnusable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Copies the value's bytes into `buffer` and stores how many were delivered. False when
    // the key or value is missing, reading is denied, or the data exceed `size`.
    virtual bool readRegistryValue(Hive hive, const std::string& keyPath,
                                   const std::string& valueName, char* buffer,
                                   std::size_t size, std::size_t& delivered) = 0;
};

}  // namespace velmora
