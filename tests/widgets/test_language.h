#pragma once

namespace mirel::client::test {
// When true, the test lookup answers a few keys in English.
extern bool englishTexts;
}  // namespace mirel::client::test
