#include "ui/settings/LegalLinksView.h"

#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

namespace {

QUrl websitePage(const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(VK_WEBSITE_HOST));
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
    QObject::connect(button, &QPushButton::clicked, parent, [openUrl, url] {
        if (openUrl) {
            openUrl(url);
        }
    });
    return button;
}

}  // namespace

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
    row->addWidget(link(QStringLiteral("Privacy Policy"), QStringLiteral("legal.privacy"),
                        privacyURL_, openUrl, this));
    row->addWidget(link(QStringLiteral("Terms of Service"), QStringLiteral("legal.terms"),
                        termsURL_, openUrl, this));
    row->addStretch();
}

LegalSettingsView::LegalSettingsView(UrlOpener openUrl, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);
    QVBoxLayout* section = form->addSection(QStringLiteral("Privacy and terms"));
    section->addWidget(SettingsForm::caption(
        QStringLiteral("Read how VembaKrolt handles your information and the terms for using "
                       "the app."),
        this));
    section->addWidget(new LegalLinksView(std::move(openUrl), this));
}

}  // namespace vk::ui
