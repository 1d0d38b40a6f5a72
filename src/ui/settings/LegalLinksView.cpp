/*
 * Builds the two legal links from a host fixed at compile time and wraps them in a titled settings
 * section. hasWebsite() decides whether websitePage() yields a page or an empty URL; an empty URL
 * is invalid, so LegalLinksView adds no button for it. LegalSettingsView uses the same test to
 * choose its caption, which keeps the text and the default links in agreement.
 */
#include "ui/settings/LegalLinksView.h"

#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

QUrl websitePage(const QString& path) {
    if (!LegalLinksView::hasWebsite()) {
        return {};
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(VK_WEBSITE_HOST));
    // The path must begin with a slash: QUrl treats a relative path after a host as invalid, and
    // the link would then be left out.
    url.setPath(path);
    return url;
}

QPushButton* link(const QString& text, const QString& identifier, const QUrl& url,
                  const UrlOpener& openUrl, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(identifier);
    button->setFont(theme::font(theme::TextStyle::footnote, QFont::Medium));
    theme::styleLinkButton(button);
    button->setToolTip(url.toDisplayString());
    // The lambda copies the opener and the URL because both arrive as references that may be gone
    // by the time of a click. With an empty opener a click does nothing.
    QObject::connect(button, &QPushButton::clicked, parent, [openUrl, url] {
        if (openUrl) {
            openUrl(url);
        }
    });
    return button;
}

}  // namespace

bool LegalLinksView::hasWebsite() {
    // A host under ".invalid" can never resolve (build trees configured before the setting's
    // default became empty still carry one), so it counts as no website.
    const QString host = QStringLiteral(VK_WEBSITE_HOST);
    // The dot in the suffix test keeps a name such as "notinvalid" a website; the bare name
    // "invalid" has no dot, so it needs the separate comparison.
    return !host.isEmpty() && !host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive) &&
           host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) != 0;
}

QUrl LegalLinksView::defaultPrivacyURL() {
    return websitePage(QStringLiteral("/privacy"));
}

QUrl LegalLinksView::defaultTermsURL() {
    return websitePage(QStringLiteral("/terms"));
}

LegalLinksView::LegalLinksView(UrlOpener openUrl, QWidget* parent, QUrl privacyURL, QUrl termsURL)
    : QWidget(parent), privacyURL_(std::move(privacyURL)), termsURL_(std::move(termsURL)) {
    setObjectName(QLatin1String(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    if (privacyURL_.isValid()) {
        row->addWidget(link(QStringLiteral("Privacy Policy"), QStringLiteral("legal.privacy"),
                            privacyURL_, openUrl, this));
    }
    if (termsURL_.isValid()) {
        row->addWidget(link(QStringLiteral("Terms of Service"), QStringLiteral("legal.terms"),
                            termsURL_, openUrl, this));
    }
    // The stretch takes the spare width, so one link or two stay together at the leading edge.
    row->addStretch();
    // Hidden explicitly, so showing the parent does not show it.
    if (!privacyURL_.isValid() && !termsURL_.isValid()) {
        setVisible(false);
    }
}

LegalSettingsView::LegalSettingsView(UrlOpener openUrl, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);
    QVBoxLayout* section = form->addSection(QStringLiteral("Privacy and terms"));
    section->addWidget(SettingsForm::caption(
        LegalLinksView::hasWebsite()
            ? QStringLiteral("Read how VembaKrolt handles your information and the terms for "
                             "using the app.")
            : QStringLiteral("This build of VembaKrolt names no product website, so it links no "
                             "privacy policy or terms of service."),
        this));
    // The default arguments supply both pages; without a website they are empty and this view
    // hides itself, leaving the caption alone in the section.
    section->addWidget(new LegalLinksView(std::move(openUrl), this));
}

}  // namespace vk::ui
