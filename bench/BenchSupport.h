#pragma once

// What several benchmarks share: the process's one application object and RevenueCat's list
// pages.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <string>

namespace vk::bench {

// The application object the models need, made once and kept for the process: benchmarks share
// it.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "vk_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}

// One page of a RevenueCat list; `next` is the next page's path, or null on the last page.
inline std::string listJson(const nlohmann::json& items, const nlohmann::json& next) {
    return nlohmann::json{{"object", "list"}, {"items", items}, {"next_page", next}, {"url", "/x"}}
        .dump();
}

}  // namespace vk::bench
