// Writes a Windows icon (.ico) that holds a PNG image as it is, which Windows Vista and later
// read directly. Without a PNG it writes a plain 32x32 placeholder icon.
//   make_icon <output.ico> [image.png]
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t big32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string icon(unsigned width, unsigned height, const std::string& image) {
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, 1);  // one image
  out += static_cast<char>(width >= 256 ? 0 : width);
  out += static_cast<char>(height >= 256 ? 0 : height);
  out += '\0';     // no palette
  out += '\0';     // reserved
  put16(out, 1);   // colour planes
  put16(out, 32);  // bits per pixel
  put32(out, static_cast<std::uint32_t>(image.size()));
  put32(out, 22);  // the image follows this header and its one directory entry
  return out + image;
}

// A rounded teal square with a lighter rim, as a 32-bit bottom-up bitmap with an empty mask.
std::string placeholder() {
  const int size = 32;
  std::string image;
  put32(image, 40);
  put32(image, size);
  put32(image, size * 2);  // colour rows and mask rows
  put16(image, 1);
  put16(image, 32);
  for (int i = 0; i < 6; ++i) put32(image, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const int dx = std::min(x, size - 1 - x), dy = std::min(y, size - 1 - y);
      const bool outside = dx + dy < 3;
      const bool rim = !outside && (dx < 3 || dy < 3);
      image += static_cast<char>(rim ? 0xC8 : 0x8C);  // blue
      image += static_cast<char>(rim ? 0xE6 : 0x9B);  // green
      image += static_cast<char>(rim ? 0x9A : 0x1E);  // red
      image += static_cast<char>(outside ? 0x00 : 0xFF);
    }
  }
  image.append(size * size / 8, '\0');
  return icon(size, size, image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: make_icon <output.ico> [image.png]\n";
    return 2;
  }
  std::string out;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature, then the IHDR chunk with width and height.
    if (!in || png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
      std::cerr << "make_icon: " << argv[2] << " is not a PNG image\n";
      return 1;
    }
    const std::uint32_t width = big32(png, 16), height = big32(png, 20);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
      std::cerr << "make_icon: " << argv[2] << " is larger than an icon can be (256 x 256)\n";
      return 1;
    }
    out = icon(width, height, png);
  } else {
    out = placeholder();
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::cerr << "make_icon: could not write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
