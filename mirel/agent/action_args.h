#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mirel/base/open_folder.h"
#include "mirel/model/fsm.h"

namespace mirel {

// The arguments of an outer action, as the operation that fired its event put
// them. A missing or mistyped one is a fault of the program: these raise it
// ("<action> occur an unexpected error"), and the guarded operation answers 55.

[[noreturn]] void unexpectedInAction(const std::string& action);
const std::string& textArg(const fsmArgs& args, std::size_t index, const std::string& action);
// An open folder (null: none).
const std::shared_ptr<const OpenFolder>& folderArg(const fsmArgs& args, std::size_t index,
                                                   const std::string& action);
// A 64-bit or 32-bit integer argument, widened.
std::int64_t integerArg(const fsmArgs& args, std::size_t index, const std::string& action);
void checkCount(const fsmArgs& args, std::size_t count, const std::string& action);

}  // namespace mirel
