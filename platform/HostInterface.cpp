#include "platform/HostInterface.h"

namespace velmora {

void HostInterface::showMessage(std::string_view, MessageIcon, std::string_view) {}

void HostInterface::explain(std::string_view) {}

void HostInterface::trace(std::string_view) {}

void HostInterface::reportProgress(std::uint64_t, std::uint64_t) {}

}  // namespace velmora
