#pragma once

// Bytes written as hexadecimal text, as the known-answer tests give their figures.

#include <QByteArray>

namespace vk::test {

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

}  // namespace vk::test
