// The network module: Qt Network (with the proxy and Kerberos libraries under it) and our client
// over it, loaded by LoadedHttpClient on the first request.
#include "platform/NetworkHttpClient.h"
#include "platform/network/NetworkModuleEntry.h"

extern "C" Q_DECL_EXPORT vk::HttpClient* vk_create_http_client() {
    return new vk::NetworkHttpClient();
}
