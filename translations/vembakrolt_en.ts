<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name></name>
    <message id="Continue with Apple">
        <source>Continue with Apple</source>
        <translation>Continue with Apple</translation>
    </message>
    <message id="Or Sign In With">
        <source>Or Sign In With</source>
        <translation>Or Sign In With</translation>
    </message>
    <message id="Or Sign Up With">
        <source>Or Sign Up With</source>
        <translation>Or Sign Up With</translation>
    </message>
    <message id="account.bugReport.alreadySubmitted">
        <source>Your account has already submitted a bug report. Each account can submit one report.</source>
        <translation>Your account has already submitted a bug report. Each account can submit one report.</translation>
    </message>
    <message id="account.bugReport.notAccepted">
        <source>The report could not be accepted. Shorten the text and try again.</source>
        <translation>The report could not be accepted. Shorten the text and try again.</translation>
    </message>
    <message id="account.bugReport.notSaved">
        <source>The report could not be saved. Try again or use Email Us.</source>
        <translation>The report could not be saved. Try again or use Email Us.</translation>
    </message>
    <message id="account.bugReport.notSignedIn">
        <source>Sign in to submit a report to VembaKrolt support.</source>
        <translation>Sign in to submit a report to VembaKrolt support.</translation>
    </message>
    <message id="account.bugReport.rateLimited">
        <source>You’ve reached the report limit. Try again in an hour.</source>
        <translation>You’ve reached the report limit. Try again in an hour.</translation>
    </message>
    <message id="account.bugReport.serviceUnavailable">
        <source>The support service is temporarily unavailable. Try again later.</source>
        <translation>The support service is temporarily unavailable. Try again later.</translation>
    </message>
    <message id="account.bugReport.sessionExpired">
        <source>Your sign-in session expired. Sign in again, then retry.</source>
        <translation>Your sign-in session expired. Sign in again, then retry.</translation>
    </message>
    <message id="account.bugReport.unreachable">
        <source>The support service could not be reached. Check your connection and try again.</source>
        <translation>The support service could not be reached. Check your connection and try again.</translation>
    </message>
    <message id="account.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="account.configurationMissing">
        <source>Accounts are not available in this build of VembaKrolt.</source>
        <translation>Accounts are not available in this build of VembaKrolt.</translation>
    </message>
    <message id="account.confirmPassword">
        <source>Confirm password</source>
        <translation>Confirm password</translation>
    </message>
    <message id="account.continueWithGoogle">
        <source>Continue with Google</source>
        <translation>Continue with Google</translation>
    </message>
    <message id="account.createAccount">
        <source>Create Account</source>
        <translation>Create Account</translation>
    </message>
    <message id="account.deleteAccount">
        <source>Delete Account</source>
        <translation>Delete Account</translation>
    </message>
    <message id="account.deleteConfirm">
        <source>Delete Account</source>
        <translation>Delete Account</translation>
    </message>
    <message id="account.deleteExplanation">
        <source>This permanently deletes your account and the bug reports linked to it, signs you out and erases VembaKrolt’s data on this computer. Your Stripe and RevenueCat accounts are not affected.</source>
        <translation>This permanently deletes your account and the bug reports linked to it, signs you out and erases VembaKrolt’s data on this computer. Your Stripe and RevenueCat accounts are not affected.</translation>
    </message>
    <message id="account.deleteFailed">
        <source>Your account could not be deleted. Try again in a moment.</source>
        <translation>Your account could not be deleted. Try again in a moment.</translation>
    </message>
    <message id="account.deleteTitle">
        <source>Delete your VembaKrolt account?</source>
        <translation>Delete your VembaKrolt account?</translation>
    </message>
    <message id="account.deleteUnavailable">
        <source>Account deletion is not available right now. Try again later.</source>
        <translation>Account deletion is not available right now. Try again later.</translation>
    </message>
    <message id="account.deleted">
        <source>Your account was deleted, and VembaKrolt removed your data from this computer.</source>
        <translation>Your account was deleted, and VembaKrolt removed your data from this computer.</translation>
    </message>
    <message id="account.deletedLocalDataWarning">
        <source>Your account was deleted, but some data could not be removed from this computer. Use Forget this computer to remove what is left.</source>
        <translation>Your account was deleted, but some data could not be removed from this computer. Use Forget this computer to remove what is left.</translation>
    </message>
    <message id="account.deleting">
        <source>Deleting Account…</source>
        <translation>Deleting Account…</translation>
    </message>
    <message id="account.error.accountExists">
        <source>An account with this e-mail address already exists. Sign in instead.</source>
        <translation>An account with this e-mail address already exists. Sign in instead.</translation>
    </message>
    <message id="account.error.cancelled">
        <source>The request was cancelled.</source>
        <translation>The request was cancelled.</translation>
    </message>
    <message id="account.error.emailNotConfirmed">
        <source>Confirm your e-mail address with the link we sent you, then sign in.</source>
        <translation>Confirm your e-mail address with the link we sent you, then sign in.</translation>
    </message>
    <message id="account.error.invalidCredentials">
        <source>The e-mail address or password is incorrect.</source>
        <translation>The e-mail address or password is incorrect.</translation>
    </message>
    <message id="account.error.network">
        <source>VembaKrolt could not reach the account service. Check your connection and try again.</source>
        <translation>VembaKrolt could not reach the account service. Check your connection and try again.</translation>
    </message>
    <message id="account.error.rateLimited">
        <source>Too many attempts. Wait a few minutes and try again.</source>
        <translation>Too many attempts. Wait a few minutes and try again.</translation>
    </message>
    <message id="account.error.refused">
        <source>The account service did not accept the request. Check what you entered and try again.</source>
        <translation>The account service did not accept the request. Check what you entered and try again.</translation>
    </message>
    <message id="account.error.server">
        <source>The account service reported a problem. Try again later.</source>
        <translation>The account service reported a problem. Try again later.</translation>
    </message>
    <message id="account.error.sessionExpired">
        <source>Your session has expired. Sign in again.</source>
        <translation>Your session has expired. Sign in again.</translation>
    </message>
    <message id="account.error.unavailable">
        <source>The account service is temporarily unavailable. Try again later.</source>
        <translation>The account service is temporarily unavailable. Try again later.</translation>
    </message>
    <message id="account.error.unreadableAnswer">
        <source>The account service sent an answer VembaKrolt could not read.</source>
        <translation>The account service sent an answer VembaKrolt could not read.</translation>
    </message>
    <message id="account.error.weakPassword">
        <source>Choose a stronger password that you have not used before.</source>
        <translation>Choose a stronger password that you have not used before.</translation>
    </message>
    <message id="account.forgotPassword">
        <source>Forgot password?</source>
        <translation>Forgot password?</translation>
    </message>
    <message id="account.mode">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="account.newPassword">
        <source>New password</source>
        <translation>New password</translation>
    </message>
    <message id="account.passwordMismatch">
        <source>The passwords don’t match.</source>
        <translation>The passwords don’t match.</translation>
    </message>
    <message id="account.passwordUpdated">
        <source>Your new password is saved.</source>
        <translation>Your new password is saved.</translation>
    </message>
    <message id="account.recoveryLinkInvalid">
        <source>This link is invalid or has expired. Request a new one and try again.</source>
        <translation>This link is invalid or has expired. Request a new one and try again.</translation>
    </message>
    <message id="account.recoveryTitle">
        <source>Reset your password</source>
        <translation>Reset your password</translation>
    </message>
    <message id="account.resetEmailSent">
        <source>If an account exists for that address, we sent it a link to reset your password.</source>
        <translation>If an account exists for that address, we sent it a link to reset your password.</translation>
    </message>
    <message id="account.signIn">
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message id="account.signOut">
        <source>Sign Out</source>
        <translation>Sign Out</translation>
    </message>
    <message id="account.signedInAs">
        <source>Signed in as</source>
        <translation>Signed in as</translation>
    </message>
    <message id="account.signedOut">
        <source>You are signed out.</source>
        <translation>You are signed out.</translation>
    </message>
    <message id="account.signupVerificationSent">
        <source>Check your inbox: we sent you a link to confirm your e-mail address. Open it on this computer to finish creating your account.</source>
        <translation>Check your inbox: we sent you a link to confirm your e-mail address. Open it on this computer to finish creating your account.</translation>
    </message>
    <message id="account.updatePassword">
        <source>Update Password</source>
        <translation>Update Password</translation>
    </message>
    <message id="onboarding.detail.chooseSources">
        <source>Pick the insights you see first and how VembaKrolt looks. You can change both later.</source>
        <translation>Pick the insights you see first and how VembaKrolt looks. You can change both later.</translation>
    </message>
    <message id="onboarding.detail.connectProviders">
        <source>Add a Stripe restricted key or connect RevenueCat. Keys and tokens stay in your keyring.</source>
        <translation>Add a Stripe restricted key or connect RevenueCat. Keys and tokens stay in your keyring.</translation>
    </message>
    <message id="onboarding.detail.permissions">
        <source>Allow notifications so VembaKrolt can tell you about new purchases and app updates.</source>
        <translation>Allow notifications so VembaKrolt can tell you about new purchases and app updates.</translation>
    </message>
    <message id="onboarding.detail.signIn">
        <source>A VembaKrolt account connects RevenueCat and keeps your setup in one place.</source>
        <translation>A VembaKrolt account connects RevenueCat and keeps your setup in one place.</translation>
    </message>
    <message id="onboarding.step.chooseSources">
        <source>Make it yours</source>
        <translation>Make it yours</translation>
    </message>
    <message id="onboarding.step.connectProviders">
        <source>Connect your revenue</source>
        <translation>Connect your revenue</translation>
    </message>
    <message id="onboarding.step.permissions">
        <source>Stay in the loop</source>
        <translation>Stay in the loop</translation>
    </message>
    <message id="onboarding.step.signIn">
        <source>Sign in to VembaKrolt</source>
        <translation>Sign in to VembaKrolt</translation>
    </message>
    <message id="signin.cancelWebSignIn">
        <source>Cancel sign-in in the browser</source>
        <translation>Cancel sign-in in the browser</translation>
    </message>
    <message id="signin.cancelled">
        <source>Sign-in was cancelled.</source>
        <translation>Sign-in was cancelled.</translation>
    </message>
    <message id="signin.emailLabel">
        <source>Email address</source>
        <translation>Email address</translation>
    </message>
    <message id="signin.emailPlaceholder">
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message id="signin.failedToStart">
        <source>VembaKrolt couldn’t start sign-in. Please try again.</source>
        <translation>VembaKrolt couldn’t start sign-in. Please try again.</translation>
    </message>
    <message id="signin.missingCallback">
        <source>Sign-in ended without returning to VembaKrolt. Please try again.</source>
        <translation>Sign-in ended without returning to VembaKrolt. Please try again.</translation>
    </message>
    <message id="signin.noPresentationWindow">
        <source>VembaKrolt couldn’t open sign-in because no app window is available. Reopen the sign-in window and try again.</source>
        <translation>VembaKrolt couldn’t open sign-in because no app window is available. Reopen the sign-in window and try again.</translation>
    </message>
    <message id="signin.passwordLabel">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="signin.passwordPlaceholder">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="signin.timedOut">
        <source>Sign-in took too long and was stopped. Please try again.</source>
        <translation>Sign-in took too long and was stopped. Please try again.</translation>
    </message>
    <message id="stripe.connectBusy">
        <source>Stripe is busy right now. Try connecting again in a moment.</source>
        <translation>Stripe is busy right now. Try connecting again in a moment.</translation>
    </message>
    <message id="stripe.connectUnavailable">
        <source>Stripe is unavailable right now. Try connecting again later.</source>
        <translation>Stripe is unavailable right now. Try connecting again later.</translation>
    </message>
    <message id="tray.openPopover">
        <source>Open VembaKrolt</source>
        <translation>Open VembaKrolt</translation>
    </message>
</context>
</TS>
