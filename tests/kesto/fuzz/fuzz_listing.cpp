// libFuzzer target: listing and error bodies from the object store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kesto/errors.h"
#include "kesto/listing.h"

// Passes arbitrary bytes to the listing parser, runs decodeListObjectsResult only when
// xmlUnmarshalListing returns false, and then parses the same bytes as a 403 error body. Results
// are discarded; only crashes and sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    kesto::ListObjectsResult result;
    if (!kesto::xmlUnmarshalListing(body, &result))
        (void)kesto::decodeListObjectsResult(&result);
    kesto::ServiceError error;
    if (kesto::serviceErrFromXML(body, 403, "id", &error))
        (void)error.Error();
    return 0;
}
