// The widget snapshot as the widget host reads it from the shared suite: whatever decodes must
// encode, and its encoding must decode to an equal snapshot.

#include "FuzzSupport.h"

#include "snapshot/VembaKroltWidgetSnapshot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::optional<QByteArray> preview = vk::VembaKroltWidgetSnapshot::preview().encoded();
    vk::fuzz::check(preview.has_value(), "the preview snapshot encodes");
    vk::fuzz::writeSeedsIfAsked({{QStringLiteral("preview.json"), *preview}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = vk::fuzz::input(data, size).toByteArray();
    const auto snapshot = vk::VembaKroltWidgetSnapshot::decode(bytes);
    if (!snapshot) {
        return 0;
    }
    const std::optional<QByteArray> encoded = snapshot->encoded();
    vk::fuzz::check(encoded.has_value(), "a decoded snapshot encodes");
    const auto again = vk::VembaKroltWidgetSnapshot::decode(*encoded);
    vk::fuzz::check(again.has_value(), "an encoded snapshot decodes");
    vk::fuzz::check(*again == *snapshot, "snapshot round trip");
    return 0;
}
