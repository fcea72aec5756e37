#pragma once

namespace mirel {

// Keeps the crypto library's state until the process is gone. By default it
// frees that state in an exit handler, while tasks that outlive main (a retrying
// probe of the log service, a device still sealing datagrams) may be inside a
// digest or a cipher: they would crash the exit. Call before anything else uses
// the crypto library; a later call changes nothing.
void keepCryptoUntilExit();

}  // namespace mirel
