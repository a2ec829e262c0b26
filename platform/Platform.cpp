#include "platform/Platform.h"

#include <utility>

namespace velmora {

FileError::FileError(int osError, std::string fileName)
    : std::runtime_error("file error " + std::to_string(osError) + " on " + fileName),
      osError_(osError),
      fileName_(std::move(fileName)) {}

namespace {

class HeapImage final : public ImageBuffer {
public:
    explicit HeapImage(std::size_t size) : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)) {}
    std::uint8_t* data() override { return bytes_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace

std::unique_ptr<ImageBuffer> Platform::allocateImage(std::size_t size) {
    return std::make_unique<HeapImage>(size);
}

void Platform::explain(std::string_view) {}

}  // namespace velmora
