#include "platform/HttpClient.h"

namespace vk {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (qstrnicmp(key.constData(), key.size(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace vk
