#include "system/runtime_secret_image.hpp"

#include <bit>
#include <limits>

namespace mervane::system {

namespace {

// Never more than this many pixels, whatever the header claims.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t u8(std::size_t at) const { return byte(at); }
    std::uint32_t u16(std::size_t at) const { return byte(at) | (byte(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const {
        return byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (std::uint32_t(byte(at + 3)) << 24);
    }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint32_t byte(std::size_t at) const {
        if (at >= bytes_.size()) throw BmpFormatError("Unexpected end of the image data");
        return bytes_[at];
    }
    std::span<const std::uint8_t> bytes_;
};

// Scales a masked channel to 8 bits.
std::uint32_t channel(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t bits = mask >> shift;
    const std::uint32_t raw = (value & mask) >> shift;
    const int width = std::bit_width(bits);
    if (width >= 8) return raw >> (width - 8);
    const std::uint32_t max = bits;
    return (raw * 255 + max / 2) / max;
}

}  // namespace

Image decodeBmp(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    if (in.size() < 26 || in.u8(0) != 'B' || in.u8(1) != 'M') throw BmpUnsupportedError("Not a BMP image");
    const std::uint32_t dataOffset = in.u32(10);
    const std::uint32_t headerSize = in.u32(14);

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t paletteCount = 0;
    std::uint32_t paletteEntrySize = 4;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (headerSize == 12) {
        width = in.u16(18);
        height = static_cast<std::int16_t>(in.u16(20));
        bitsPerPixel = in.u16(24);
        paletteEntrySize = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        width = in.i32(18);
        height = in.i32(22);
        if (in.u16(26) != 1) throw BmpUnsupportedError("Unsupported number of planes");
        bitsPerPixel = in.u16(28);
        compression = in.u32(30);
        paletteCount = in.u32(46);
        if (compression == 3 || compression == 6) {
            // Masks follow a plain info header, or sit inside the larger headers.
            const std::size_t at = 14 + 40;
            masks[0] = in.u32(at);
            masks[1] = in.u32(at + 4);
            masks[2] = in.u32(at + 8);
            masks[3] = (headerSize >= 56 || compression == 6) ? in.u32(at + 12) : 0;
        }
    } else {
        throw BmpUnsupportedError("Unsupported BMP header size " + std::to_string(headerSize));
    }
    if (width < 0) throw BmpFormatError("Negative image width");
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (compression != 0 && !(compression == 3 && (bitsPerPixel == 16 || bitsPerPixel == 32))) {
        throw BmpUnsupportedError("Unsupported BMP compression " + std::to_string(compression));
    }
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            throw BmpUnsupportedError("Unsupported bits per pixel " + std::to_string(bitsPerPixel));
    }

    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    if (width == 0 || height == 0) return image;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
        throw BmpFormatError("Image too large");
    }

    std::vector<std::uint32_t> palette;
    if (bitsPerPixel <= 8) {
        const std::uint32_t maxColours = 1u << bitsPerPixel;
        const std::uint32_t colours =
            (paletteCount == 0 || paletteCount > maxColours) ? maxColours : paletteCount;
        const std::size_t paletteAt = 14 + std::size_t(headerSize);
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::size_t at = paletteAt + std::size_t(i) * paletteEntrySize;
            palette.push_back(0xFF000000u | (in.u8(at + 2) << 16) | (in.u8(at + 1) << 8) | in.u8(at));
        }
    }
    if (compression == 0 && bitsPerPixel == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }

    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    if (dataOffset > in.size() || rowBytes * static_cast<std::uint64_t>(height) > in.size() - dataOffset) {
        throw BmpFormatError("The pixel data is shorter than the header says");
    }
    image.pixels.resize(static_cast<std::size_t>(width * height));
    for (std::int64_t row = 0; row < height; ++row) {
        const std::int64_t y = topDown ? row : height - 1 - row;
        const std::size_t rowAt = dataOffset + static_cast<std::size_t>(row * rowBytes);
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t argb = 0;
            switch (bitsPerPixel) {
                case 1:
                case 4:
                case 8: {
                    const std::uint64_t bit = static_cast<std::uint64_t>(x) * bitsPerPixel;
                    const std::uint32_t byte = in.u8(rowAt + static_cast<std::size_t>(bit / 8));
                    const std::uint32_t shift = 8 - bitsPerPixel - static_cast<std::uint32_t>(bit % 8);
                    const std::uint32_t index = (byte >> shift) & ((1u << bitsPerPixel) - 1);
                    if (index >= palette.size()) throw BmpFormatError("Palette index out of range");
                    argb = palette[index];
                    break;
                }
                case 16: {
                    const std::uint32_t v = in.u16(rowAt + static_cast<std::size_t>(x) * 2);
                    argb = 0xFF000000u | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                           channel(v, masks[2]);
                    break;
                }
                case 24: {
                    const std::size_t at = rowAt + static_cast<std::size_t>(x) * 3;
                    argb = 0xFF000000u | (in.u8(at + 2) << 16) | (in.u8(at + 1) << 8) | in.u8(at);
                    break;
                }
                case 32: {
                    const std::uint32_t v = in.u32(rowAt + static_cast<std::size_t>(x) * 4);
                    if (compression == 3) {
                        const std::uint32_t alpha = masks[3] != 0 ? channel(v, masks[3]) : 0xFF;
                        argb = (alpha << 24) | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                               channel(v, masks[2]);
                    } else {
                        argb = 0xFF000000u | (v & 0x00FFFFFFu);
                    }
                    break;
                }
            }
            image.pixels[static_cast<std::size_t>(y * width + x)] = argb;
        }
    }
    return image;
}

std::string image_conversion::read(const Image& image, std::size_t count) {
    const std::uint64_t available = static_cast<std::uint64_t>(image.width) * image.height;
    if (count > std::numeric_limits<std::size_t>::max() / 8 ||
        available < static_cast<std::uint64_t>(count) * 8) {
        throw BmpFormatError("The image holds fewer than " + std::to_string(count * 8) + " pixels");
    }
    std::string text(count, '\0');
    std::size_t pixel = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned code = 0;
        for (unsigned k = 0; k < 8; ++k, ++pixel) code |= (image.pixels[pixel] & 1u) << k;
        text[i] = static_cast<char>(code);
    }
    return text;
}

}  // namespace mervane::system
