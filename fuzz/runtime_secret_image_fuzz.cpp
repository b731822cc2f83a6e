// Legacy runtime secret images: any bytes either decode within bounds or are refused.
#include <cstddef>
#include <cstdint>

#include "system/runtime_secret_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto image = mervane::system::decodeBmp({data, size});
        if (image.pixels.size() != std::size_t(image.width) * image.height) __builtin_trap();
        (void)mervane::system::image_conversion::read(image, 1500);
    } catch (const mervane::system::BmpFormatError&) {
    }
    return 0;
}
