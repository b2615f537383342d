// SHA-256 (FIPS 180-4), for the log's record of the bytes each change left,
// by which undo tells a file still as the run left it from one changed since.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

class sha256 {
public:
    sha256();
    void add(const void* data, std::size_t n);
    // The digest in lower-case hex; the object is used up.
    std::string hex();

private:
    void block(const unsigned char* p);
    std::array<std::uint32_t, 8> h_;
    unsigned char buffer_[64];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace dos
