// Recorded at build time by build_info.cmake into a generated source that is
// rewritten only when the revision or the modified flag changes.
#pragma once

namespace tallywick::web::buildinfo {

extern const char kRevision[];  // the full revision, "" outside a git checkout
extern const bool kModified;    // the checkout had changes not committed

}  // namespace tallywick::web::buildinfo
