#pragma once

#include "platform/HttpClient.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace vk {

// The application's HTTP client, whose work is done by NetworkHttpClient in the network module,
// loaded on the first request. Qt Network brings the proxy and Kerberos libraries with it; a
// program linked against them loads and relocates all of them before its first line runs, which
// would fall on every start ahead of the tray's first figure. The first request loads them instead.
//
// A module that cannot be found or loaded fails every request as a transport error (as a network
// that is down would), and the reason is logged once.
class LoadedHttpClient final : public HttpClient {
public:
    // Where the module is looked for: beside the program (the build tree) and in the program's
    // library folder of an installation.
    static QStringList defaultModulePaths();

    explicit LoadedHttpClient(QStringList modulePaths = defaultModulePaths());
    ~LoadedHttpClient() override;

    LoadedHttpClient(const LoadedHttpClient&) = delete;
    LoadedHttpClient& operator=(const LoadedHttpClient&) = delete;

    QCoro::Task<HttpResult> send(HttpRequest request) override;

private:
    HttpClient* client();

    QStringList modulePaths_;
    std::once_flag made_;
    std::unique_ptr<HttpClient> client_;
};

// The client the application's parts use unless they are handed another: a LoadedHttpClient, or
// what the installed maker makes.
std::shared_ptr<HttpClient> makeHttpClient();

// What makeHttpClient() makes from now on: programs that link the network code themselves (the
// tests) hand it here, so that they need no module beside them.
void installHttpClientMaker(std::function<std::shared_ptr<HttpClient>()> maker);

}  // namespace vk
