/*
 * Fills each deployment string from a build-time macro of build_info.h, which QStringLiteral
 * requires to be a string literal. The timing fields keep the defaults declared with them.
 */
#include "client/shell_settings.h"

#include "client/build_info.h"

namespace mirel::client {

ShellSettings ShellSettings::production() {
    ShellSettings settings;
    settings.bundleIdentifier = QStringLiteral(VELMORA_APP_ID);
    settings.legacyIdentifier = QStringLiteral(VELMORA_LEGACY_ID);
    settings.shortVersion = QStringLiteral(VELMORA_VERSION);
    settings.lookupHost = QStringLiteral(VELMORA_LOOKUP_HOST);
    settings.storeHost = QStringLiteral(VELMORA_STORE_HOST);
    settings.storeId = QStringLiteral(VELMORA_STORE_ID);
    settings.agreementUrl = QStringLiteral(VELMORA_AGREEMENT_URL);
    settings.feedbackQrImage = QStringLiteral(VELMORA_FEEDBACK_QR_IMAGE);
    settings.productImage = QStringLiteral(VELMORA_PRODUCT_IMAGE);
    return settings;
}

}  // namespace mirel::client
