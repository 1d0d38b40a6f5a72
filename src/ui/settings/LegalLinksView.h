#pragma once

#include "ui/common/UrlOpener.h"

#include <QUrl>
#include <QWidget>

namespace vk::ui {

// "Privacy Policy" and "Terms of Service" side by side, each opening its page of the product
// website in the browser. A link without a page is left out; with neither, the view stays hidden.
class LegalLinksView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "legal.links";

    // Whether this build names a product website (VK_WEBSITE_HOST, not under ".invalid").
    static bool hasWebsite();
    // The product website's pages (https, paths "/privacy" and "/terms"); empty URLs when the
    // build names no website.
    static QUrl defaultPrivacyURL();
    static QUrl defaultTermsURL();

    explicit LegalLinksView(UrlOpener openUrl, QWidget* parent = nullptr,
                            QUrl privacyURL = defaultPrivacyURL(),
                            QUrl termsURL = defaultTermsURL());

    const QUrl& privacyURL() const { return privacyURL_; }
    const QUrl& termsURL() const { return termsURL_; }

private:
    QUrl privacyURL_;
    QUrl termsURL_;
};

// The Legal tab: a sentence about the two documents and the two links, or, in a build without a
// product website, a sentence saying that it links none.
class LegalSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit LegalSettingsView(UrlOpener openUrl, QWidget* parent = nullptr);
};

}  // namespace vk::ui
