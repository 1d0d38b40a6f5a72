#pragma once

#include "platform/tray/TrayItem.h"

#include <QString>

#include <vector>

namespace vk::test {

// A tray item that keeps only the latest content the label gave it.
class LatestTextTrayItem final : public TrayItem {
public:
    bool show() override { return true; }
    void setContent(const Content& content) override { content_ = content; }
    const Content& content() const override { return content_; }
    void setMenu(std::vector<MenuEntry>) override {}

    QString text() const { return content_.label.value_or(QStringLiteral("(icon alone)")); }

private:
    Content content_;
};

}  // namespace vk::test
