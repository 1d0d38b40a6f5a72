#pragma once

#include "support/AnalyticsClient.h"

#include <QString>

#include <array>
#include <optional>

namespace vk::ui {

// The first-run setup steps. The raw value is what the setup guide stores as its current step;
// the values are not consecutive (1 names no step, a step of earlier versions), so the order of
// the guide is the order of `allOnboardingSteps`, never the raw value plus or minus one.
enum class OnboardingStep : int {
    permissions = -1,
    signIn = 0,
    connectProviders = 2,
    chooseSources = 3,
};

inline constexpr std::array<OnboardingStep, 4> allOnboardingSteps{
    OnboardingStep::permissions, OnboardingStep::signIn, OnboardingStep::connectProviders,
    OnboardingStep::chooseSources};
inline constexpr int onboardingStepCount = static_cast<int>(allOnboardingSteps.size());

constexpr int rawValue(OnboardingStep step) {
    return static_cast<int>(step);
}
// The step stored under that number; none for every other number.
std::optional<OnboardingStep> onboardingStepFromRawValue(qint64 raw);

// Zero-based place in the guide.
int position(OnboardingStep step);
bool isLast(OnboardingStep step);
std::optional<OnboardingStep> nextStep(OnboardingStep step);
std::optional<OnboardingStep> previousStep(OnboardingStep step);

// Catalogue keys of the step's heading and explanation, and their texts.
const char* titleKey(OnboardingStep step);
const char* detailKey(OnboardingStep step);
QString title(OnboardingStep step);
QString detail(OnboardingStep step);

// The step's identity in product analytics: a snake-case id and a readable name.
QString analyticsID(OnboardingStep step);
QString analyticsName(OnboardingStep step);

// The base properties of every step event: id, name, index and step count of `step`, and the id
// of the step before it when one is given.
AnalyticsProperties properties(OnboardingStep step,
                               std::optional<OnboardingStep> previous = std::nullopt);

}  // namespace vk::ui
