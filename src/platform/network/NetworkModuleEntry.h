#pragma once

namespace vk {
class HttpClient;
}

// The one entry point of the network module: a new HTTP client over Qt Network, owned by the
// caller. The module stays loaded for the rest of the process, so the client may live as long as
// the caller likes.
extern "C" {
using VkCreateHttpClient = vk::HttpClient* (*)();
inline constexpr auto vkCreateHttpClientSymbol = "vk_create_http_client";
}
