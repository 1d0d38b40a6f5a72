/*
 * Fixes the order of the setup guide and the wording attached to its steps. Stored numbers come in
 * through onboardingStepFromRawValue; everything about order goes through position, the index in
 * allOnboardingSteps, on which isLast, nextStep, previousStep and the analytics index all rest.
 * The rest maps a step to its catalogue keys, shown texts and analytics names. The functions hold
 * no state, so they can be called in whatever order suits the caller.
 */
#include "ui/onboarding/OnboardingStep.h"

#include "platform/StringCatalog.h"

#include <algorithm>

namespace vk::ui {

// Compares in qint64 rather than casting raw to the enum, so a large stored number is not cut down
// to a valid step: 1 gives none, and 4294967296 gives none instead of wrapping to signIn.
std::optional<OnboardingStep> onboardingStepFromRawValue(qint64 raw) {
    for (OnboardingStep step : allOnboardingSteps) {
        if (rawValue(step) == raw) {
            return step;
        }
    }
    return std::nullopt;
}

// The index differs from the raw value: signIn is stored as 0 but sits at 1. A value absent from
// the array yields onboardingStepCount, one past the last place.
int position(OnboardingStep step) {
    const auto found = std::find(allOnboardingSteps.begin(), allOnboardingSteps.end(), step);
    return static_cast<int>(found - allOnboardingSteps.begin());
}

bool isLast(OnboardingStep step) {
    return position(step) == onboardingStepCount - 1;
}

// From signIn (place 1) next is 2, connectProviders; from chooseSources it is 4, which equals the
// count, so there is none.
std::optional<OnboardingStep> nextStep(OnboardingStep step) {
    const int next = position(step) + 1;
    if (next >= onboardingStepCount) {
        return std::nullopt;
    }
    return allOnboardingSteps[static_cast<std::size_t>(next)];
}

std::optional<OnboardingStep> previousStep(OnboardingStep step) {
    const int previous = position(step) - 1;
    // The permissions step is at place 0, so previous is -1; the test must come before the cast to
    // size_t, which would turn it into a huge index.
    if (previous < 0) {
        return std::nullopt;
    }
    return allOnboardingSteps[static_cast<std::size_t>(previous)];
}

const char* titleKey(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return "onboarding.step.permissions";
        case OnboardingStep::signIn:
            return "onboarding.step.signIn";
        case OnboardingStep::connectProviders:
            return "onboarding.step.connectProviders";
        case OnboardingStep::chooseSources:
            return "onboarding.step.chooseSources";
    }
    // Reached for a number cast to the enum that matches no enumerator. Without a default case,
    // compilers can warn when a new step is left out of the switch.
    return "";
}

const char* detailKey(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return "onboarding.detail.permissions";
        case OnboardingStep::signIn:
            return "onboarding.detail.signIn";
        case OnboardingStep::connectProviders:
            return "onboarding.detail.connectProviders";
        case OnboardingStep::chooseSources:
            return "onboarding.detail.chooseSources";
    }
    return "";
}

// Repeats the keys returned by titleKey, so a renamed key has to change in both; detail and
// detailKey are paired the same way.
QString title(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return catalogText("onboarding.step.permissions", "Stay in the loop");
        case OnboardingStep::signIn:
            return catalogText("onboarding.step.signIn", "Sign in to VembaKrolt");
        case OnboardingStep::connectProviders:
            return catalogText("onboarding.step.connectProviders", "Connect your revenue");
        case OnboardingStep::chooseSources:
            return catalogText("onboarding.step.chooseSources", "Make it yours");
    }
    return {};
}

QString detail(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return catalogText("onboarding.detail.permissions",
                               "Allow notifications so VembaKrolt can tell you about new purchases "
                               "and app updates.");
        case OnboardingStep::signIn:
            return catalogText("onboarding.detail.signIn",
                               "A VembaKrolt account connects RevenueCat and keeps your setup in "
                               "one place.");
        case OnboardingStep::connectProviders:
            return catalogText("onboarding.detail.connectProviders",
                               "Add a Stripe restricted key or connect RevenueCat. Keys and tokens "
                               "stay in your keyring.");
        case OnboardingStep::chooseSources:
            return catalogText("onboarding.detail.chooseSources",
                               "Pick the insights you see first and how VembaKrolt looks. You can "
                               "change both later.");
    }
    return {};
}

// Fixed literals rather than catalogue texts, so the reported id does not vary with the interface
// language.
QString analyticsID(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return QStringLiteral("permissions");
        case OnboardingStep::signIn:
            return QStringLiteral("sign_in");
        case OnboardingStep::connectProviders:
            return QStringLiteral("connect_providers");
        case OnboardingStep::chooseSources:
            return QStringLiteral("choose_sources");
    }
    return {};
}

QString analyticsName(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::permissions:
            return QStringLiteral("Notifications");
        case OnboardingStep::signIn:
            return QStringLiteral("Sign in");
        case OnboardingStep::connectProviders:
            return QStringLiteral("Connect providers");
        case OnboardingStep::chooseSources:
            return QStringLiteral("Choose sources");
    }
    return {};
}

// For connectProviders after signIn this gives step_id connect_providers, step_index 2,
// total_steps 4 and previous_step_id sign_in. The index is the zero-based place, not the raw
// value.
AnalyticsProperties properties(OnboardingStep step, std::optional<OnboardingStep> previous) {
    AnalyticsProperties result{
        {QStringLiteral("step_id"), analyticsID(step)},
        {QStringLiteral("step_name"), analyticsName(step)},
        {QStringLiteral("step_index"), position(step)},
        {QStringLiteral("total_steps"), onboardingStepCount},
    };
    // With no previous step the key is left out altogether rather than sent empty.
    if (previous) {
        result.emplace(QStringLiteral("previous_step_id"), analyticsID(*previous));
    }
    return result;
}

}  // namespace vk::ui
