/*
 * Checks the wording given for Stripe errors: how the optional permission argument changes it, and
 * that no two listed cases read alike. The expected sentences are spelled out in full, so
 * rewording one of them means changing it here too. Two of the tests loop over one shared list of
 * cases.
 */
#include "stripe/StripeErrorText.h"

#include <QSet>

#include <iterator>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// Kept by hand: a case that is not listed here is skipped by both loops without any failure.
constexpr StripeSandboxError kAllErrors[] = {
    StripeSandboxError::invalidKey,       StripeSandboxError::missingKey,
    StripeSandboxError::network,          StripeSandboxError::rejected,
    StripeSandboxError::permissionDenied, StripeSandboxError::modeMismatch,
    StripeSandboxError::invalidResponse,  StripeSandboxError::tooManyTransactions,
    StripeSandboxError::rateLimited,      StripeSandboxError::unavailable,
};

TEST(StripeErrorTextTest, PermissionDeniedNamesThePermissionWhenGiven) {
    EXPECT_EQ(stripeErrorMessage(StripeSandboxError::permissionDenied,
                                 QString::fromLatin1(StripePermission::accountRead)),
              "Stripe needs the Account: Read permission on this restricted key. Enable it in "
              "Stripe, then refresh.");
    EXPECT_EQ(stripeErrorMessage(StripeSandboxError::permissionDenied),
              "Stripe denied access to a required read permission. Check the setup "
              "instructions, then refresh.");
}

TEST(StripeErrorTextTest, FixedAndCatalogueTextsIgnoreThePermission) {
    const QString tooMuch =
        "This period has too much activity to total safely. Choose a shorter period.";
    EXPECT_EQ(stripeErrorMessage(StripeSandboxError::tooManyTransactions), tooMuch);
    EXPECT_EQ(stripeErrorMessage(StripeSandboxError::tooManyTransactions,
                                 QString::fromLatin1(StripePermission::balanceTransactionsRead)),
              tooMuch);
    // Ties this case to the general status text, so the two have to change together.
    EXPECT_EQ(stripeErrorMessage(StripeSandboxError::invalidResponse),
              stripeStatusUnavailableText());

    for (const StripeSandboxError error : kAllErrors) {
        // Its text does change with the permission, so the equality at the end of the loop would
        // fail for it.
        if (error == StripeSandboxError::permissionDenied) {
            continue;
        }
        const QString plain = stripeErrorMessage(error);
        EXPECT_FALSE(plain.isEmpty());
        EXPECT_FALSE(plain.startsWith(QLatin1String("stripe.")))
            << "bare catalogue key for case " << static_cast<int>(error);
        EXPECT_EQ(stripeErrorMessage(error, QStringLiteral("Invoices: Read")), plain);
    }
}

TEST(StripeErrorTextTest, EveryCaseHasItsOwnText) {
    QSet<QString> texts;
    for (const StripeSandboxError error : kAllErrors) {
        // Without a permission, permissionDenied adds its general text.
        texts.insert(stripeErrorMessage(error));
    }
    // A set drops repeats: if two of the ten cases shared a text, this would compare 9 with 10.
    EXPECT_EQ(texts.size(), static_cast<qsizetype>(std::size(kAllErrors)));
    EXPECT_FALSE(stripeDisconnectedText().isEmpty());
}

}  // namespace
}  // namespace vk::test
