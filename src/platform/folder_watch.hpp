#pragma once
// Tells whether anything changed in some folders since they were put under
// watch: an entry added, removed or renamed in one of them, a file in one
// written or its attributes (times, mode) changed, or a watched folder itself
// removed or moved. The kernel reports such a change as it happens, so asking
// costs one system call however many entries the folders hold.
//
// Not promised: changes made through another name of the same file (a hard
// link in a folder not watched), changes on file systems that learn of them
// from elsewhere (network shares), or changes in folders below the watched
// ones. A caller that must see those too looks for itself now and then.
// Not thread-safe: one owner, or the owner's lock.
#include <string>

#include "platform/fd.hpp"

namespace kavio {

class FolderWatch {
 public:
  // Starts afresh: forgets the folders watched so far and any change seen.
  void clear();
  // What of a folder is watched: everything above, or only its entries'
  // names (one added, removed or renamed).
  enum class Watching { everything, names };
  // Puts a folder under watch. False when it cannot be watched (missing, not
  // a folder, not readable, or the system's number of watches reached); a
  // watch with such a failure counts as changed, since it cannot tell.
  bool add(const std::string& folder, Watching what = Watching::everything);
  // Whether a change arrived since clear(); once true, true until clear().
  bool changed();

 private:
  UniqueFd fd_;
  bool changed_ = true;  // nothing watched yet: nothing can be told
};

}  // namespace kavio
