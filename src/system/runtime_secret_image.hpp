#pragma once

// The image side of the legacy runtime secret file: a small BMP decoder and the reader of the
// characters hidden in the pixels. Both take outside bytes and refuse anything malformed with
// BmpFormatError; they never read past the input.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace mervane::system {

// Damaged or truncated image data.
class BmpFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that this decoder does not take for an image at all.
class BmpUnsupportedError : public BmpFormatError {
public:
    using BmpFormatError::BmpFormatError;
};

// Pixels as packed 0xAARRGGBB values, row by row from the top-left corner.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
};

// Uncompressed BMP files (1, 4, 8, 16, 24 or 32 bits per pixel, bottom-up or top-down, with a
// core, info or v4/v5 header; 16 and 32 bits also with bit-field masks).
Image decodeBmp(std::span<const std::uint8_t> bytes);

namespace image_conversion {

// n characters, each from the lowest bit of the blue component of 8 consecutive pixels
// (the first pixel gives the lowest bit). An image with fewer than 8 * n pixels fails.
std::string read(const Image& image, std::size_t count);

}  // namespace image_conversion

}  // namespace mervane::system
