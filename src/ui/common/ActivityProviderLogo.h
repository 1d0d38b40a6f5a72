#pragma once

#include "reporting/UnifiedActivity.h"

#include <QWidget>

namespace vk::ui {

// Which provider an activity row comes from, as the provider's small logo image: "stripe-ar21"
// in a 34 × 18 frame, "revenuecat-logomark-dark" in 18 × 18, scaled to fit with its proportions
// kept and centred. Decoration only: the row's own accessible text names the provider.
class ActivityProviderLogo final : public QWidget {
    Q_OBJECT
public:
    // The dynamic property that carries the image name, for tests.
    static constexpr char imageNameProperty[] = "imageName";

    explicit ActivityProviderLogo(UnifiedActivity::Provider provider, QWidget* parent = nullptr);

    UnifiedActivity::Provider provider() const { return provider_; }
    // "stripe-ar21" or "revenuecat-logomark-dark".
    static QString imageName(UnifiedActivity::Provider provider);
    // The frame of the image, in pixels.
    static QSize frameSize(UnifiedActivity::Provider provider);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UnifiedActivity::Provider provider_;
};

}  // namespace vk::ui
