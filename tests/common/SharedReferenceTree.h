#pragma once

#include <QByteArray>

#include <cstdint>

namespace vk::test {

// A binary property list of `levels` nested arrays in which every array holds two references to
// the one below: a couple of hundred bytes that describe 2^levels leaves when each reference is
// followed. The innermost array is empty.
inline QByteArray sharedReferenceTree(int levels) {
    const auto byte = [](int value) { return static_cast<char>(value & 0xFF); };
    QByteArray out("bplist00");
    QByteArray offsets;
    for (int level = 0; level < levels; ++level) {
        offsets += byte(static_cast<int>(out.size()) >> 8);
        offsets += byte(static_cast<int>(out.size()));
        if (level + 1 < levels) {
            out += '\xA2';  // an array of two
            out += byte(level + 1);
            out += byte(level + 1);
        } else {
            out += '\xA0';
        }
    }
    const auto tableAt = static_cast<std::uint64_t>(out.size());
    out += offsets;
    out += QByteArray(6, '\0');
    out += byte(2);  // offset size
    out += byte(1);  // reference size
    for (const std::uint64_t field :
         {static_cast<std::uint64_t>(levels), std::uint64_t{0}, tableAt}) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += byte(static_cast<int>((field >> shift) & 0xFF));
        }
    }
    return out;
}

}  // namespace vk::test
