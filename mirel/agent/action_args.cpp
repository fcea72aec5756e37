/*
 * Typed accessors over an outer action's argument list. Each one checks the index and the stored
 * type using the pointer form of std::any_cast, which yields null on a mismatch. Any miss becomes
 * the runtime_error raised by unexpectedInAction.
 */
#include "mirel/agent/action_args.h"

#include <stdexcept>

namespace mirel {

void unexpectedInAction(const std::string& action) {
    throw std::runtime_error(action + " occur an unexpected error");
}

// Returns a reference into `args`, which stays valid only while that list lives unchanged.
const std::string& textArg(const fsmArgs& args, std::size_t index, const std::string& action) {
    const auto* text = index < args.size() ? std::any_cast<std::string>(&args[index]) : nullptr;
    if (!text)
        unexpectedInAction(action);
    return *text;
}

const std::shared_ptr<const OpenFolder>& folderArg(const fsmArgs& args, std::size_t index,
                                                   const std::string& action) {
    const auto* folder = index < args.size()
                             ? std::any_cast<std::shared_ptr<const OpenFolder>>(&args[index])
                             : nullptr;
    if (!folder)
        unexpectedInAction(action);
    return *folder;
}

// A 64-bit value is tried first, then a 32-bit one. Any other stored type, or an index past the
// end, throws; the last call never returns.
std::int64_t integerArg(const fsmArgs& args, std::size_t index, const std::string& action) {
    if (index < args.size()) {
        if (const auto* wide = std::any_cast<std::int64_t>(&args[index]))
            return *wide;
        if (const auto* narrow = std::any_cast<std::int32_t>(&args[index]))
            return *narrow;
    }
    unexpectedInAction(action);
}

// The count must match exactly, so one extra argument fails just as a missing one does.
void checkCount(const fsmArgs& args, std::size_t count, const std::string& action) {
    if (args.size() != count)
        unexpectedInAction(action);
}

}  // namespace mirel
